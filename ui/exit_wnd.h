// CExitWnd: the dialog the main window shows when the user closes it. Asks
// whether to hide to the notification area or to quit and returns the choice
// as its modal result; it acts on nothing itself.
//
//   0  closed with "closebtn" (or Escape)
//   1  "确定" with "option_hide" selected (preselected at every opening)
//   2  "确定" with "option_close" selected
//
// Window thread only. One dialog object per use: RunExitDialog.
#pragma once

#include "ui/window_impl_base.h"

namespace velmora {

class CExitWnd : public WindowImplBase {
 public:
  std::string GetWindowClassName() const override { return "Velmora"; }
  std::string GetSkinFile() const override { return "exit_wnd.ui"; }
  void InitWindow() override;
  void Notify(const Notification& msg) override;
};

// Creates the dialog as a modal child of parent (null: no owner) with the
// title "关闭提醒", centres it, runs it and returns its result.
int RunExitDialog(WindowImplBase* parent);

}  // namespace velmora
