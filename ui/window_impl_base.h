// WindowImplBase: what every window of the program is built on.
//
// A window derives from it and supplies
//   GetWindowClassName()  its class name ("VelmoraLogin", "VelmoraFrame", ...),
//                         kept as the top-level widget's "window_class"
//                         property;
//   GetSkinFile()         its layout under skin/, e.g. "krv_login_wnd.ui"
//                         (compiled in; a new layout gets its line in
//                         ui/skin_layouts.cpp);
//   InitWindow()          runs once after the layout is built: find controls,
//                         fill the first texts, start threads;
//   Notify(msg)           control notifications: "click" for every button
//                         click, "selectchanged" when an option (radio button)
//                         becomes selected or a check box changes; pass on to
//                         WindowImplBase::Notify what it does not consume;
//   HandleCustomMessage() private messages (PostMessage / SendMessage) and
//                         timers (message kTimerMessage, wparam = timer id);
//   KeyDown(key)          key presses anywhere in the window (Qt::Key);
//                         return true to consume. The base closes with 0 on
//                         Escape.
//
// The base Notify handles the system buttons of the layouts: "minbtn",
// "maxbtn", "restorebtn" (swapping the max and restore buttons) and
// "closebtn" (Close(0)). Closing the window by the window manager counts as a
// click on "closebtn" when the layout has one.
//
// Layouts: the root widget of the .ui file gives the size, and may carry the
// dynamic properties caption_height (the top strip that drags the window;
// double click maximises when the layout has a "maxbtn"), resize_border
// ("left,top,right,bottom" in pixels; absent: fixed size), round_corner
// (pixels) and shadow (pixels of the drop shadow drawn from main/shadow.png).
// Windows are frameless; the images are Qt resources under ":/skin/".
//
// Threads: the window thread is the thread that constructed the window (and
// calls Create). Everything
// that touches widgets — Create, FindControl, ShowModal, CenterWindow, SetIcon,
// SetTimer, the overridables — runs there. From any thread a window may call
// Close, ShowWindow, PostMessage, SendMessage and the control setters
// (SetText, SetEnabled, SetVisible, SetValue, SetCheck) and the getters
// (Text, IsChecked); from a worker they are handed to the window thread
// (setters queued, in call order; getters and SendMessage wait), on the
// window thread they act at once. Windows reach the window thread only
// through these or through hand_over(); a window that waits for its own
// worker threads (a destructor joining them) calls hand_over().Stop() first.
#pragma once

#include <QPointer>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "ui/hand_over.h"

class QEvent;
class QEventLoop;
class QWidget;

namespace velmora {

// The message number under which HandleCustomMessage receives timers.
inline constexpr int kTimerMessage = 0x0113;
// The program icon's number in SetIcon.
inline constexpr int kProgramIcon = 101;

struct Notification {
  std::string type;  // "click" or "selectchanged"
  QWidget* sender = nullptr;
  std::string sender_name;  // the sender's name in the layout
};

// A Qt string from UTF-8 text and back.
QString ToQt(const std::string& text);
std::string FromQt(const QString& text);

class WindowHost;

class WindowImplBase {
 public:
  WindowImplBase();
  virtual ~WindowImplBase();
  WindowImplBase(const WindowImplBase&) = delete;
  WindowImplBase& operator=(const WindowImplBase&) = delete;

  virtual std::string GetWindowClassName() const = 0;
  virtual std::string GetSkinFile() const = 0;
  virtual void InitWindow() {}
  virtual void Notify(const Notification& msg);
  // Returns the result for SendMessage; set handled when the message was
  // consumed. The base handles nothing.
  virtual int64_t HandleCustomMessage(int message, int64_t wparam, int64_t lparam, bool& handled);
  virtual bool KeyDown(int key);

  // Loads the layout and builds the hidden window, owned by parent's window
  // when parent is given, with the title; then runs InitWindow. False (and
  // the reason on standard error) when the layout cannot be loaded.
  bool Create(WindowImplBase* parent, const std::string& title);

  // The top-level widget; null before Create.
  QWidget* GetWidget() const;
  // The control of that name in the layout, or null.
  QWidget* FindControl(const std::string& name) const;
  template <class T>
  T* FindControl(const std::string& name) const {
    return qobject_cast<T*>(FindControl(name));
  }

  // Shows the window modal (to its parent, else to the application) and runs
  // a nested event loop until Close; returns Close's value. Window thread.
  int ShowModal();
  // Hides the window and ends ShowModal with result. Any thread.
  void Close(int result = 0);
  // Shows (optionally raising and focusing) or hides the window. Any thread.
  void ShowWindow(bool show = true, bool take_focus = true);
  // Centres the window on its parent, else on the screen.
  void CenterWindow();
  void SetIcon(int icon_id);
  bool IsVisible() const;

  // Timers arrive as HandleCustomMessage(kTimerMessage, id, 0). Window thread.
  void SetTimer(int id, int interval_ms);
  void KillTimer(int id);

  // Private messages to HandleCustomMessage. PostMessage is always queued;
  // SendMessage runs at once on the window thread and waits from a worker
  // (0 when the window stopped taking calls).
  void PostMessage(int message, int64_t wparam = 0, int64_t lparam = 0);
  int64_t SendMessage(int message, int64_t wparam = 0, int64_t lparam = 0);

  // Control setters and getters by layout name; see the thread rules above.
  // Text means the label, button, edit or group title text; SetValue sets a
  // progress bar; SetCheck a check box or option.
  void SetText(const std::string& control, const std::string& text);
  void SetEnabled(const std::string& control, bool enabled);
  void SetVisible(const std::string& control, bool visible);
  void SetValue(const std::string& control, int value);
  void SetCheck(const std::string& control, bool checked);
  std::string Text(const std::string& control);
  bool IsChecked(const std::string& control);

  HandOver& hand_over();

 private:
  friend class WindowHost;
  void DeliverNotification(QWidget* sender, const char* type);
  void DeliverTimer(int qt_timer_id);
  void UpdateMaxRestoreButtons();

  std::unique_ptr<WindowHost> host_;
  QPointer<QWidget> widget_;
  std::unique_ptr<HandOver> hand_over_;
  QEventLoop* modal_loop_ = nullptr;
  int modal_result_ = 0;
  std::map<int, int> timers_;  // Qt timer id -> window timer id
};

// Text of a label, button, line edit, text edit or group box; setting it the
// same way. Window thread.
QString WidgetText(const QWidget* widget);
void SetWidgetText(QWidget* widget, const QString& text);

}  // namespace velmora
