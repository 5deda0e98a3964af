/*
 * Runs the updater's window: the Updater gets the button clicks and reports back through the view
 * methods here, which set the controls. Log lines are appended under log_mutex_, and a posted
 * kLogChangedMessage has the window thread copy the whole log into the text box. A failed
 * Initialize closes the window inside InitWindow and sets closed_at_start. The process ends
 * through _exit.
 */
#include "ui/update_wnd.h"

#include <fmt/format.h>
#include <unistd.h>

#include <QApplication>
#include <QScrollBar>
#include <QTextEdit>
#include <cstdio>
#include <utility>

#include "ui/shell_open.h"
#include "ui/skin_font.h"
#include "updater/command_line.h"

namespace velmora {

namespace {

// The log keeps the "\r\n" line ends it is written with; the box shows plain
// line breaks.
QString DisplayText(std::string text) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a '\r' directly followed by '\n' is dropped, so "a\r\nb" shows as "a\nb" while a lone
    // '\r' stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    shown += text[i];
  }
  return ToQt(shown);
}

}  // namespace

CUpdateWnd::CUpdateWnd(Env& env, UpdaterSettings settings, std::string command_line)
    : download_page_(settings.download_page), command_line_(std::move(command_line)) {
  updater_ = std::make_unique<Updater>(env, *this, std::move(settings));
}

CUpdateWnd::~CUpdateWnd() {
  // The install thread only queues its changes; with the queue stopped it
  // runs to its end without the window.
  hand_over().Stop();
  updater_.reset();
}

void CUpdateWnd::InitWindow() {
  SetIcon(kProgramIcon);
  SetText("richedit_text", "等待操作...\n");
  SetText("btn_start_update", "检测更新");
  SetTipsColor(kTipsColor);
  if (!updater_->Initialize(command_line_)) {
    // RunUpdateProgram reads this and then skips CenterWindow and ShowModal.
    closed_at_start_ = true;
    Close(0);
  }
}

void CUpdateWnd::Notify(const Notification& msg) {
  if (msg.type == "click") {
    if (msg.sender_name == "btn_start_update") {
      updater_->OnStartUpdateClick();
      return;
    }
    if (msg.sender_name == "open_download_page") {
      ShellOpen(download_page_);
      return;
    }
    // closebtn also falls through to the base Notify after the Updater has seen it.
    if (msg.sender_name == "closebtn") updater_->OnCloseClick();
  }
  WindowImplBase::Notify(msg);
}

int64_t CUpdateWnd::HandleCustomMessage(int message, int64_t, int64_t, bool&) {
  if (message == kLogChangedMessage) {
    if (auto* box = FindControl<QTextEdit>("richedit_text")) {
      box->setPlainText(DisplayText(log_text()));
      box->verticalScrollBar()->setValue(box->verticalScrollBar()->maximum());
    }
  } else if (message == kEndProcessMessage) {
    std::fflush(nullptr);
    // _exit skips static destructors and atexit handlers, so buffered stdio output is flushed
    // first.
    _exit(0);
  }
  return 0;
}

std::string CUpdateWnd::log_text() const {
  std::lock_guard<std::mutex> lock(log_mutex_);
  return log_text_;
}

void CUpdateWnd::SetTipsText(const std::string& text) { SetText("label_tips", text); }

void CUpdateWnd::SetTipsColor(uint32_t rgb) {
  // For example, rgb 0x12FF8800 keeps its low 24 bits and gives color: #FF8800; the doubled braces
  // are literal braces for fmt.
  const std::string style = fmt::format("#label_tips {{ color: #{:06X}; }}", rgb & 0xFFFFFF);
  hand_over().Run([this, style] {
    if (QWidget* tips = FindControl("label_tips")) tips->setStyleSheet(ToQt(style));
  });
}

void CUpdateWnd::SetButtonText(const std::string& text) { SetText("btn_start_update", text); }

void CUpdateWnd::SetButtonEnabled(bool enabled) { SetEnabled("btn_start_update", enabled); }

void CUpdateWnd::SetProgress(int percent) { SetValue("progress_download", percent); }

void CUpdateWnd::AppendLog(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(log_mutex_);
    log_text_ += text;
    log_text_ += "\r\n";
  }
  PostMessage(kLogChangedMessage);
}

void CUpdateWnd::OpenInstaller(const std::string& package_path) {
  // Queued so that ShellOpen runs on the GUI thread, and the window closes only after the package
  // was handed to its program.
  hand_over().Run([this, package_path] {
    ShellOpen(package_path);
    Close(0);
  });
}

int RunUpdateProgram(int argc, char** argv) {
  FontConfigurationLoad fonts;
  QApplication application(argc, argv);
  fonts.Wait();
  QApplication::setQuitOnLastWindowClosed(false);
  // The window lives until the process ends: an install still running when
  // the user closes it is cut off with the process, as the user asked.
  auto* window = new CUpdateWnd(DefaultEnv(), DefaultUpdaterSettings(),
                                CommandLineText(argc, const_cast<const char* const*>(argv)));
  if (window->Create(nullptr, kUpdateWindowTitle) && !window->closed_at_start()) {
    window->CenterWindow();
    window->ShowModal();
  }
  std::fflush(nullptr);
  // _exit ends the process here even while an install thread still runs, without destroying the
  // window or the application.
  _exit(0);
}

}  // namespace velmora
