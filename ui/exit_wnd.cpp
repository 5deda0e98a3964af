#include "ui/exit_wnd.h"

#include <QRadioButton>

namespace velmora {

void CExitWnd::InitWindow() {
  SetIcon(kProgramIcon);
  FindControl<QRadioButton>("option_hide")->setChecked(true);
}

void CExitWnd::Notify(const Notification& msg) {
  // Nothing goes on to the base: the dialog's buttons mean only this.
  if (msg.type != "click") return;
  if (msg.sender_name == "closebtn") {
    Close(0);
  } else if (msg.sender_name == "btn_ok") {
    Close(FindControl<QRadioButton>("option_hide")->isChecked() ? 1 : 2);
  }
}

int RunExitDialog(WindowImplBase* parent) {
  CExitWnd dialog;
  if (!dialog.Create(parent, "关闭提醒")) return 0;
  dialog.CenterWindow();
  return dialog.ShowModal();
}

}  // namespace velmora
