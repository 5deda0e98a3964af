// Boxes for the engine: answered through the seam, or shown for real and
// clicked, also when a worker asks.
#include "ui/message_box.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QTimer>
#include <atomic>
#include <thread>

#include "qt_app.h"

namespace velmora {
namespace {

TEST(MessageBoxTest, QueuedAnswersAreTakenInOrderAndRecorded) {
  TestApplication();
  QueueBoxAnswers({true, false});
  QtPrompter prompter;
  EXPECT_TRUE(prompter.Question("电脑时间修正", "是否需要自动修正时间？"));
  bool second = true;
  std::thread worker([&] { second = prompter.Question("清空", "确认清空吗？"); });
  worker.join();
  EXPECT_FALSE(second);
  std::vector<ShownBox> shown = TakeShownBoxes();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].kind, BoxKind::kQuestion);
  EXPECT_EQ(shown[1].title, "清空");
  EXPECT_TRUE(TakeShownBoxes().empty());
}

TEST(MessageBoxTest, WorkersQuestionIsShownOnTheGuiThreadAndAnswered) {
  TestApplication();
  QtPrompter prompter;
  std::atomic<bool> done{false};
  bool yes = false;
  std::thread worker([&] {
    yes = prompter.Question("联盟访问受限", "是否现在进入联盟网页？");
    done = true;
  });
  // The box runs its own loop; a timer inside it answers.
  QString title, text;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    title = box->windowTitle();
    text = box->text();
    box->button(QMessageBox::Yes)->click();
  });
  answer.start(10);
  ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_TRUE(yes);
  EXPECT_EQ(title, QString::fromUtf8("联盟访问受限"));
  EXPECT_EQ(text, QString::fromUtf8("是否现在进入联盟网页？"));
}

}  // namespace
}  // namespace velmora
