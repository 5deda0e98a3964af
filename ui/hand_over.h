// HandOver: the one way a call made on a worker thread reaches the window
// thread. Widgets may only be touched on the thread that created them, so
// every window (through WindowImplBase) and every box shown for a worker goes
// through here; windows never move calls between threads themselves.
//
//   Run(call)         on the window thread: runs at once; from a worker:
//                     queued and the worker goes on.
//   RunAndWait(call)  on the window thread: runs at once; from a worker: the
//                     worker waits until the window thread has run it
//                     ("send and wait").
//   Post(call)        always queued, also from the window thread.
//
// Calls queued from one thread run in the order they were made, whether they
// wait or not. Stop() (window thread) drops what is still queued and every
// later call, and releases a waiting worker at once (RunAndWait then returns
// false); a window calls it before it waits for its own workers, so that a
// worker blocked in RunAndWait can never hold up the window thread.
//
// Never call RunAndWait while holding a lock that the call itself, or
// anything else the window thread does first, needs.
//
// Thread safety: every member may be called from any thread, except Stop and
// the constructor (window thread). The object is owned by the window; calls
// still queued when it is destroyed are dropped.
#pragma once

#include <functional>
#include <memory>

class QObject;

namespace velmora {

class HandOver {
 public:
  // context: the object whose thread is the window thread; it must outlive
  // this object. Queued calls are delivered through its event queue.
  explicit HandOver(QObject* context);
  ~HandOver();
  HandOver(const HandOver&) = delete;
  HandOver& operator=(const HandOver&) = delete;

  bool IsWindowThread() const;

  void Post(std::function<void()> call);
  void Run(std::function<void()> call);
  // True when the call ran; false when it was dropped by Stop().
  bool RunAndWait(const std::function<void()>& call);

  void Stop();
  bool stopped() const;

 private:
  struct State;
  QObject* context_;
  std::shared_ptr<State> state_;
};

// The hand-over to the application's main (GUI) thread, for code that shows
// something without a window of its own (message boxes). Created on first use;
// call it first from the GUI thread after QApplication exists.
HandOver& GuiThreadHandOver();

}  // namespace velmora
