#include "ui/hand_over.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <condition_variable>
#include <mutex>

namespace velmora {

struct HandOver::State {
  std::mutex mutex;
  std::condition_variable done_changed;
  bool stopped = false;
};

HandOver::HandOver(QObject* context) : context_(context), state_(std::make_shared<State>()) {}

HandOver::~HandOver() { Stop(); }

bool HandOver::IsWindowThread() const { return QThread::currentThread() == context_->thread(); }

void HandOver::Post(std::function<void()> call) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->stopped) return;
  }
  QMetaObject::invokeMethod(
      context_,
      [state = state_, call = std::move(call)] {
        {
          std::lock_guard<std::mutex> lock(state->mutex);
          if (state->stopped) return;
        }
        call();
      },
      Qt::QueuedConnection);
}

void HandOver::Run(std::function<void()> call) {
  if (IsWindowThread()) {
    if (!stopped()) call();
    return;
  }
  Post(std::move(call));
}

bool HandOver::RunAndWait(const std::function<void()>& call) {
  if (IsWindowThread()) {
    if (stopped()) return false;
    call();
    return true;
  }
  // The worker's own stack holds `call` and `done`; the queued call touches
  // them only while stopped is false, and Stop (on the window thread, so
  // never during the call) releases the worker before it can return.
  auto done = std::make_shared<bool>(false);
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->stopped) return false;
  }
  const std::function<void()>* call_ptr = &call;
  QMetaObject::invokeMethod(
      context_,
      [state = state_, done, call_ptr] {
        {
          std::lock_guard<std::mutex> lock(state->mutex);
          if (state->stopped) return;
        }
        (*call_ptr)();
        std::lock_guard<std::mutex> lock(state->mutex);
        *done = true;
        state->done_changed.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->done_changed.wait(lock, [&] { return *done || state_->stopped; });
  return *done;
}

void HandOver::Stop() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->stopped = true;
  state_->done_changed.notify_all();
}

bool HandOver::stopped() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->stopped;
}

HandOver& GuiThreadHandOver() {
  // Never destroyed: workers may still hand calls over while the process ends.
  static auto* hand_over = new HandOver(QCoreApplication::instance());
  return *hand_over;
}

}  // namespace velmora
