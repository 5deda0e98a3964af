// The exit dialog: which button and option give which result.
#include "ui/exit_wnd.h"

#include <gtest/gtest.h>

#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include "qt_app.h"

namespace velmora {
namespace {

// Opens the dialog, clicks the named controls in order once it shows, and
// returns its result.
int RunWithClicks(const std::vector<const char*>& clicks) {
  QTimer::singleShot(0, [clicks] {
    ASSERT_TRUE(PumpUntil([] { return FindShownWindow("Velmora") != nullptr; }));
    QWidget* dialog = FindShownWindow("Velmora");
    EXPECT_TRUE(dialog->findChild<QRadioButton*>("option_hide")->isChecked());
    for (const char* name : clicks) {
      QTest::mouseClick(dialog->findChild<QWidget*>(name), Qt::LeftButton);
    }
  });
  return RunExitDialog(nullptr);
}

TEST(ExitDialogTest, ResultFollowsTheButtonAndTheOption) {
  TestApplication();
  struct Case {
    std::vector<const char*> clicks;
    int result;
  };
  const Case cases[] = {
      {{"btn_ok"}, 1},
      {{"option_close", "btn_ok"}, 2},
      {{"option_close", "option_hide", "btn_ok"}, 1},
      {{"closebtn"}, 0},
      {{"option_close", "closebtn"}, 0},
  };
  // One after another: each opening starts with option_hide selected again.
  for (const Case& c : cases) EXPECT_EQ(RunWithClicks(c.clicks), c.result) << c.clicks.size();
}

TEST(ExitDialogTest, EscapeAndTheWindowManagersCloseGiveZero) {
  TestApplication();
  QTimer::singleShot(0, [] {
    ASSERT_TRUE(PumpUntil([] { return FindShownWindow("Velmora") != nullptr; }));
    QTest::keyClick(FindShownWindow("Velmora"), Qt::Key_Escape);
  });
  EXPECT_EQ(RunExitDialog(nullptr), 0);
  QTimer::singleShot(0, [] {
    ASSERT_TRUE(PumpUntil([] { return FindShownWindow("Velmora") != nullptr; }));
    FindShownWindow("Velmora")->close();
  });
  EXPECT_EQ(RunExitDialog(nullptr), 0);
}

}  // namespace
}  // namespace velmora
