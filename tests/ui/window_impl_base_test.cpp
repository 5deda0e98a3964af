// The window adapter on real widgets: notifications from clicks, the modal
// loop's result, and the hand-over of calls from worker threads.
#include "ui/window_impl_base.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "qt_app.h"
#include "ui/skin_font.h"

namespace velmora {
namespace {

constexpr int kRecordMessage = 0x7001;

// A window on the exit dialog's layout that records what reaches it.
class RecordingWindow : public WindowImplBase {
 public:
  std::string GetWindowClassName() const override { return "RecordingWindow"; }
  std::string GetSkinFile() const override { return "exit_wnd.ui"; }
  void InitWindow() override { init_runs++; }
  void Notify(const Notification& msg) override {
    notified.push_back(msg.type + ":" + msg.sender_name);
    WindowImplBase::Notify(msg);
  }
  int64_t HandleCustomMessage(int message, int64_t wparam, int64_t, bool& handled) override {
    if (message == kRecordMessage) {
      handled = true;
      messages.push_back(wparam);
      on_window_thread = on_window_thread && QThread::currentThread() == qApp->thread();
      return wparam * 2;
    }
    if (message == kTimerMessage) timer_ticks.push_back(wparam);
    return 0;
  }

  int init_runs = 0;
  std::vector<std::string> notified;
  std::vector<int64_t> messages;
  std::vector<int64_t> timer_ticks;
  bool on_window_thread = true;
};

class WindowImplBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApplication();
    ASSERT_TRUE(window.Create(nullptr, "测试"));
  }

  RecordingWindow window;
};

TEST_F(WindowImplBaseTest, LayoutIsBuiltAndControlsAreFoundByName) {
  EXPECT_EQ(window.init_runs, 1);
  auto* ok = window.FindControl<QPushButton>("btn_ok");
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->text(), QString::fromUtf8("确定"));
  EXPECT_EQ(window.FindControl<QPushButton>("label_question"), nullptr);  // a label, not a button
  EXPECT_EQ(window.FindControl("no_such_control"), nullptr);
  EXPECT_EQ(window.GetWidget()->windowTitle(), QString::fromUtf8("测试"));
  EXPECT_TRUE(window.GetWidget()->windowFlags() & Qt::FramelessWindowHint);
}

// The skin's font and shared rules (here the green button) reach a window
// built after them, with its layout's own rules on top.
TEST_F(WindowImplBaseTest, TheSkinReachesTheBuiltWindow) {
  EXPECT_EQ(window.FindControl("btn_ok")->font().family(), QString::fromUtf8(kSkinFontFamily));
  window.GetWidget()->show();
  auto centre = [](QWidget* widget) {
    const QImage image = widget->grab().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
  };
  const QColor ok = centre(window.FindControl("btn_ok"));
  EXPECT_GT(ok.green(), 150) << ok.name().toStdString();
  EXPECT_LT(ok.red(), 100) << ok.name().toStdString();
  EXPECT_LT(ok.blue(), 100) << ok.name().toStdString();
  window.GetWidget()->hide();
}

TEST_F(WindowImplBaseTest, ClicksAndOptionChangesBecomeNotifications) {
  window.FindControl<QRadioButton>("option_hide")->setChecked(true);
  window.notified.clear();
  window.FindControl<QRadioButton>("option_close")->click();
  window.FindControl<QPushButton>("btn_ok")->click();
  EXPECT_EQ(window.notified, (std::vector<std::string>{"selectchanged:option_close",
                                                       "click:option_close", "click:btn_ok"}));
}

TEST_F(WindowImplBaseTest, ShowModalReturnsTheValueGivenToClose) {
  QTimer::singleShot(0, [&] { window.Close(7); });
  EXPECT_EQ(window.ShowModal(), 7);
  EXPECT_FALSE(window.IsVisible());

  // Closed from a worker, and through the layout's close button (0).
  std::thread worker;
  QTimer::singleShot(0, [&] { worker = std::thread([&] { window.Close(3); }); });
  EXPECT_EQ(window.ShowModal(), 3);
  worker.join();
  QTimer::singleShot(0, [&] { window.FindControl<QPushButton>("closebtn")->click(); });
  EXPECT_EQ(window.ShowModal(), 0);
}

TEST_F(WindowImplBaseTest, WorkerCallsArriveInOrderWhileTheWindowThreadIsBusy) {
  constexpr int kCalls = 2000;
  std::atomic<bool> worker_done{false};
  std::vector<std::string> texts_seen;
  std::thread worker([&] {
    for (int i = 1; i <= kCalls; ++i) {
      window.SetText("label_question", std::to_string(i));
      if (i % 2) {
        window.PostMessage(kRecordMessage, i);
      } else {
        EXPECT_EQ(window.SendMessage(kRecordMessage, i), 2 * i);  // waits for the window thread
      }
      if (i % 500 == 0) texts_seen.push_back(window.Text("label_question"));
    }
    worker_done = true;
  });
  // Keep the window thread busy before it looks at its queue at all.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(PumpUntil([&] { return worker_done.load(); }));
  worker.join();
  QApplication::processEvents();

  std::vector<int64_t> expected(kCalls);
  for (int i = 0; i < kCalls; ++i) expected[i] = i + 1;
  EXPECT_EQ(window.messages, expected);
  EXPECT_TRUE(window.on_window_thread);
  EXPECT_EQ(texts_seen, (std::vector<std::string>{"500", "1000", "1500", "2000"}));
  EXPECT_EQ(window.FindControl<QLabel>("label_question")->text(), QString("2000"));
}

TEST_F(WindowImplBaseTest, OnTheWindowThreadCallsActAtOnce) {
  window.SetText("label_question", "即时");
  EXPECT_EQ(window.FindControl<QLabel>("label_question")->text(), QString::fromUtf8("即时"));
  EXPECT_EQ(window.SendMessage(kRecordMessage, 21), 42);
  window.SetEnabled("btn_ok", false);
  EXPECT_FALSE(window.FindControl("btn_ok")->isEnabled());
  window.PostMessage(kRecordMessage, 5);  // posted stays queued
  EXPECT_EQ(window.messages, std::vector<int64_t>{21});
  QApplication::processEvents();
  EXPECT_EQ(window.messages, (std::vector<int64_t>{21, 5}));
}

TEST_F(WindowImplBaseTest, WaitingWorkerIsReleasedWhenTheWindowStopsTakingCalls) {
  // The window thread waits for its worker (as a window's destructor joins
  // its threads) while that worker waits for the window thread.
  std::atomic<bool> sending{false};
  int64_t result = -1;
  std::thread worker([&] {
    sending = true;
    result = window.SendMessage(kRecordMessage, 9);
    window.SetText("label_question", "after stop");  // dropped, never blocks
    EXPECT_EQ(window.Text("label_question"), "");
  });
  while (!sending) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  window.hand_over().Stop();
  worker.join();  // would hang if the worker were not released
  EXPECT_EQ(result, 0);
  QApplication::processEvents();
  EXPECT_TRUE(window.messages.empty());
}

TEST_F(WindowImplBaseTest, TimersArriveAsTimerMessagesWithTheirId) {
  window.SetTimer(10, 1);
  ASSERT_TRUE(PumpUntil([&] { return window.timer_ticks.size() >= 2; }));
  window.KillTimer(10);
  size_t seen = window.timer_ticks.size();
  QApplication::processEvents();
  EXPECT_LE(window.timer_ticks.size(), seen + 1);
  EXPECT_EQ(window.timer_ticks.front(), 10);
}

}  // namespace
}  // namespace velmora
