/*
 * Builds the login window from its skin, fills the fields from the saved settings, and turns
 * clicks and Enter into login attempts that attempts_ runs. The attempt reports back through
 * SetLoginEnabled, SetTips and Close, and shows its boxes through prompter_, which uses this
 * window's own hand-over. The destructor stops that hand-over before it waits for the attempt.
 */
#include "ui/krv_login_wnd.h"

#include <QCheckBox>
#include <QLineEdit>

#include "app/app_context.h"
#include "app/instance_socket.h"
#include "ui/shell_open.h"

namespace velmora {

CKrvLoginWnd::CKrvLoginWnd() : attempts_(*App().env) {}

CKrvLoginWnd::~CKrvLoginWnd() {
  // A worker still in its attempt must not wait for this thread while this
  // thread waits for it.
  hand_over().Stop();
  // Once Stop has run, the worker's later calls to the window are dropped rather than run, so this
  // wait ends when the attempt returns.
  attempts_.Wait();
}

void CKrvLoginWnd::InitWindow() {
  SetIcon(kProgramIcon);
  const Settings& settings = App().settings;
  FindControl<QLineEdit>("edit_mobile")->setText(ToQt(settings.username));
  FindControl<QLineEdit>("edit_password")->setText(ToQt(settings.password));
  FindControl<QCheckBox>("checkbox_remember")->setChecked(!settings.password.empty());
  // The listener listens on a socket named after the window class and passes each message it
  // receives to this callback. Only kCloseMessage is acted on, and it closes the window with 0, as
  // the close button does.
  close_listener_ = std::make_unique<InstanceListener>(GetWindowClassName(), [this](int message) {
    if (message == kCloseMessage) Close(0);
  });
}

void CKrvLoginWnd::Notify(const Notification& msg) {
  if (msg.type == "click") {
    if (msg.sender_name == "closebtn") {
      Close(0);
      return;
    }
    if (msg.sender_name == "btn_login") {
      StartLogin();
    } else if (msg.sender_name == "open_help_page") {
      ShellOpen(HelpPageAddress());
    }
  }
  // Every notification reaches the base class except the close click, which returns early.
  WindowImplBase::Notify(msg);
}

bool CKrvLoginWnd::KeyDown(int key) {
  // Enter starts an attempt and still reaches the focused field.
  if (key == Qt::Key_Return || key == Qt::Key_Enter) StartLogin();
  return WindowImplBase::KeyDown(key);
}

void CKrvLoginWnd::StartLogin() {
  LoginInput input;
  input.mobile = FromQt(FindControl<QLineEdit>("edit_mobile")->text());
  input.password = FromQt(FindControl<QLineEdit>("edit_password")->text());
  input.remember = FindControl<QCheckBox>("checkbox_remember")->isChecked();
  // The field texts are read here, on the window thread, and moved into the attempt.
  attempts_.Start(*this, prompter_, std::move(input));
}

void CKrvLoginWnd::SetLoginEnabled(bool enabled) { SetEnabled("btn_login", enabled); }

void CKrvLoginWnd::SetTips(const std::string& text) { SetText("label_tips", text); }

std::string CKrvLoginWnd::HelpPageAddress() {
  return App().services.maker_site + "/help/?name=partner";
}

}  // namespace velmora
