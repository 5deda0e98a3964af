/*
 * Builds each frameless Qt window from its compiled skin layout and turns Qt's events into the
 * calls a derived window overrides. WindowImplBase owns three things: the WindowHost, the
 * top-level widget (held in a QPointer, so it reads null once Qt has deleted it) and the HandOver,
 * which is built on the host. Create must run before anything that uses the widget. It reads the
 * layout's root properties into the host, wraps the root in a ShadowFrame when there is a shadow,
 * and hooks the host's event filter and button signals before InitWindow. The host maps a
 * window-manager close, a double click on the caption and button signals to Notify, keys to
 * KeyDown, and Qt timers to HandleCustomMessage. Close ends the nested loop that ShowModal runs.
 */
#include "ui/window_impl_base.h"

#include "ui/skin_font.h"
#include "ui/skin_layouts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFile>
#include <QGroupBox>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QScreen>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWindow>
#include <cstdio>

namespace velmora {

// The length is passed, so a zero byte inside the text is kept rather than ending the string.
QString ToQt(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string FromQt(const QString& text) { return text.toUtf8().toStdString(); }

// Tries each widget kind in turn. A widget of none of these kinds gives its window title, and a
// null widget (for example FindControl of an unknown name) gives an empty string.
QString WidgetText(const QWidget* widget) {
  if (auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
  if (auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
  if (auto* edit = qobject_cast<const QLineEdit*>(widget)) return edit->text();
  if (auto* text = qobject_cast<const QTextEdit*>(widget)) return text->toPlainText();
  if (auto* plain = qobject_cast<const QPlainTextEdit*>(widget)) return plain->toPlainText();
  if (auto* group = qobject_cast<const QGroupBox*>(widget)) return group->title();
  return widget ? widget->windowTitle() : QString();
}

// Text edits get plain text, so markup in text is shown as typed. A null widget is ignored, so
// setting the text of a missing control does nothing.
void SetWidgetText(QWidget* widget, const QString& text) {
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    label->setText(text);
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    button->setText(text);
  } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    edit->setText(text);
  } else if (auto* rich = qobject_cast<QTextEdit*>(widget)) {
    rich->setPlainText(text);
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) {
    plain->setPlainText(text);
  } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
    group->setTitle(text);
  } else if (widget) {
    widget->setWindowTitle(text);
  }
}

namespace {

// The frameless top-level: the layout's root, or, for a layout with a drop
// shadow, a transparent frame around it that paints the shadow.
class ShadowFrame : public QWidget {
 public:
  // The background is translucent, so everything the slices leave unpainted lets the desktop show
  // through. The inside is covered by the layout's root, placed by Create's margins.
  ShadowFrame(QWidget* parent, Qt::WindowFlags flags)
      : QWidget(parent, flags), image_(":/skin/main/shadow.png") {
    setAttribute(Qt::WA_TranslucentBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // Nine slices: the corners of the image stay, its edges stretch.
    QPainter painter(this);
    const int c = kCorner;
    const int w = width(), h = height(), iw = image_.width(), ih = image_.height();
    // An image that is missing, or smaller than two corners in either direction (under 16 pixels
    // here), draws no shadow at all.
    if (image_.isNull() || iw < 2 * c || ih < 2 * c) return;
    auto piece = [&](QRect to, QRect from) { painter.drawPixmap(to, image_, from); };
    piece({0, 0, c, c}, {0, 0, c, c});
    piece({w - c, 0, c, c}, {iw - c, 0, c, c});
    piece({0, h - c, c, c}, {0, ih - c, c, c});
    piece({w - c, h - c, c, c}, {iw - c, ih - c, c, c});
    // Edge pieces stretch the middle strip of the image. With a 416x316 frame and a 32x32 image,
    // the top edge maps source (8,0,16,8) onto (8,0,400,8).
    piece({c, 0, w - 2 * c, c}, {c, 0, iw - 2 * c, c});
    piece({c, h - c, w - 2 * c, c}, {c, ih - c, iw - 2 * c, c});
    piece({0, c, c, h - 2 * c}, {0, c, c, ih - 2 * c});
    piece({w - c, c, c, h - 2 * c}, {iw - c, c, c, ih - 2 * c});
  }

 private:
  // The slice size, in pixels of both the image and the window.
  static constexpr int kCorner = 8;
  QPixmap image_;
};

// The skin every window shares, its Chinese font and its shared rules
// (skin/skin.qss), belongs to the application and is in place before the
// first layout is built: the layouts' own rules come on top of the shared
// ones, and no widget's style is resolved before they are there (set on a
// built window, they would need every widget resolved again).
void UseSkin() {
  // A non-empty application sheet means the skin is already in place, so this runs once. If
  // skin.qss cannot be read, the sheet stays empty and the next Create tries again.
  if (!qApp->styleSheet().isEmpty()) return;
  UseSkinFont();
  QFile file(":/skin/skin.qss");
  if (file.open(QIODevice::ReadOnly)) qApp->setStyleSheet(QString::fromUtf8(file.readAll()));
}

// "left,top,right,bottom", e.g. "4,4,4,4". Any count of parts other than four gives null margins,
// which means no resize edges. Non-numeric parts read as 0.
QMargins ParseMargins(const QVariant& value) {
  QStringList parts = value.toString().split(',');
  if (parts.size() != 4) return {};
  return {parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt()};
}

}  // namespace

// The Qt side of a window: watches its widgets (drag, resize, keys, close)
// and receives its timers.
class WindowHost : public QObject {
 public:
  explicit WindowHost(WindowImplBase* window) : window_(window) {}

  // Create fills these from the layout root's properties; an absent property leaves 0 or null.
  QWidget* top = nullptr;
  int caption_height = 0;
  int shadow = 0;
  QMargins resize_border;
  int round_corner = 0;

  // The filter is installed on the top widget and every child. Closing and mouse handling act only
  // on events delivered to the top widget itself.
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
        return OnKey(watched, static_cast<QKeyEvent*>(event));
      case QEvent::Close:
        if (watched == top) {
          // The close is refused, so the window stays until the derived window's Notify or Close
          // hides it. Returning true keeps Qt from acting on it.
          event->ignore();
          if (QWidget* close = window_->FindControl("closebtn")) {
            window_->DeliverNotification(close, "click");
          } else {
            window_->Close(0);
          }
          return true;
        }
        return false;
      case QEvent::MouseButtonPress:
      case QEvent::MouseMove:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
        return watched == top && OnMouse(static_cast<QMouseEvent*>(event));
      case QEvent::WindowStateChange:
        if (watched == top) window_->UpdateMaxRestoreButtons();
        return false;
      case QEvent::Resize:
        if (watched == top) ApplyMask();
        return false;
      default:
        return false;
    }
  }

 protected:
  // Qt timer ids are translated in DeliverTimer; ids this window did not start are dropped there.
  void timerEvent(QTimerEvent* event) override { window_->DeliverTimer(event->timerId()); }

 private:
  bool OnKey(QObject* watched, QKeyEvent* event) {
    // A key press travels from the focus widget up to the window; act on it
    // once, where it starts.
    QWidget* focus = QApplication::focusWidget();
    // True at the focus widget, or at the top widget when the focus is outside this window.
    // Returning KeyDown's result lets a consumed key stop travelling up.
    bool first =
        watched == focus || (watched == top && (focus == nullptr || !top->isAncestorOf(focus)));
    if (!first) return false;
    return window_->KeyDown(event->key());
  }

  // The inner rectangle leaves out the shadow. For a 416x316 frame with shadow 8 and border 4, the
  // inner rectangle spans x 8..407, so x<12 is the left edge and x>403 the right. A corner sets
  // two edges. A maximised window has none.
  Qt::Edges EdgesAt(QPoint pos) const {
    if (resize_border.isNull() || top->isMaximized()) return {};
    Qt::Edges edges;
    QRect inner = top->rect().marginsRemoved(QMargins(shadow, shadow, shadow, shadow));
    if (pos.x() < inner.left() + resize_border.left()) edges |= Qt::LeftEdge;
    if (pos.x() > inner.right() - resize_border.right()) edges |= Qt::RightEdge;
    if (pos.y() < inner.top() + resize_border.top()) edges |= Qt::TopEdge;
    if (pos.y() > inner.bottom() - resize_border.bottom()) edges |= Qt::BottomEdge;
    return edges;
  }

  bool OnMouse(QMouseEvent* event) {
    QPoint pos = event->position().toPoint();
    // The caption strip starts at the top of the frame, so it includes the shadow.
    bool in_caption = pos.y() < shadow + caption_height;
    if (event->type() == QEvent::MouseButtonDblClick) {
      if (!in_caption || event->button() != Qt::LeftButton) return false;
      QWidget* max = window_->FindControl("maxbtn");
      QWidget* restore = window_->FindControl("restorebtn");
      // Toggling goes through the button notifications, so the derived Notify sees it as a click.
      // A layout without the buttons gets no toggle, though the double click is still consumed.
      if (top->isMaximized() && restore) window_->DeliverNotification(restore, "click");
      if (!top->isMaximized() && max) window_->DeliverNotification(max, "click");
      return true;
    }
    if (event->type() == QEvent::MouseButtonPress && event->button() == Qt::LeftButton) {
      Qt::Edges edges = EdgesAt(pos);
      QWindow* handle = top->windowHandle();
      // Resizing wins over moving. A maximised window only resizes (it has no edges then), so a
      // press there falls through without moving.
      if (edges && handle && handle->startSystemResize(edges)) return true;
      if (!in_caption || top->isMaximized()) return false;
      if (handle && handle->startSystemMove()) return true;
      // Platforms without a window manager move: follow the mouse ourselves.
      drag_offset_ = event->globalPosition().toPoint() - top->pos();
      dragging_ = true;
      return true;
    }
    if (event->type() == QEvent::MouseMove && dragging_) {
      top->move(event->globalPosition().toPoint() - drag_offset_);
      return true;
    }
    if (event->type() == QEvent::MouseButtonRelease && dragging_) {
      dragging_ = false;
      return true;
    }
    return false;
  }

  // Only a window without a shadow gets a rounded mask. A maximised window has its mask cleared,
  // so it fills the screen square.
  void ApplyMask() {
    if (round_corner <= 0 || shadow > 0) return;
    if (top->isMaximized()) {
      top->clearMask();
      return;
    }
    QPainterPath path;
    path.addRoundedRect(QRectF(top->rect()), round_corner, round_corner);
    top->setMask(QRegion(path.toFillPolygon().toPolygon()));
  }

  WindowImplBase* window_;
  bool dragging_ = false;
  QPoint drag_offset_;
};

// host_ is declared before hand_over_, so host_.get() is already valid here.
WindowImplBase::WindowImplBase()
    : host_(std::make_unique<WindowHost>(this)),
      hand_over_(std::make_unique<HandOver>(host_.get())) {}

WindowImplBase::~WindowImplBase() {
  // Stopped first, so calls handed over from workers no longer reach a window being torn down.
  hand_over_->Stop();
  for (const auto& [qt_id, id] : timers_) host_->killTimer(qt_id);
  // When destroyed inside ShowModal, the nested loop ends with the last Close result.
  if (modal_loop_) modal_loop_->exit(modal_result_);
  // The QPointer is null if Qt already deleted the widget, for example with its parent; deleting
  // null does nothing.
  delete widget_.data();
}

void WindowImplBase::Notify(const Notification& msg) {
  // Only clicks are acted on, and nothing happens before Create.
  if (msg.type != "click" || !widget_) return;
  if (msg.sender_name == "closebtn") {
    Close(0);
  } else if (msg.sender_name == "minbtn") {
    widget_->showMinimized();
  } else if (msg.sender_name == "maxbtn") {
    widget_->showMaximized();
  } else if (msg.sender_name == "restorebtn") {
    widget_->showNormal();
  }
}

int64_t WindowImplBase::HandleCustomMessage(int, int64_t, int64_t, bool&) { return 0; }

bool WindowImplBase::KeyDown(int key) {
  if (key != Qt::Key_Escape) return false;
  Close(0);
  return true;
}

bool WindowImplBase::Create(WindowImplBase* parent, const std::string& title) {
  // The layout is built in place as a window: moving a built tree of styled
  // widgets into another parent has Qt resolve all their styles again (a
  // layout with a drop shadow still moves once, into its frame).
  constexpr Qt::WindowFlags kWindowFlags = Qt::Window | Qt::FramelessWindowHint;
  QWidget* parent_widget = parent ? parent->GetWidget() : nullptr;
  // Done before the layout is built, so the widgets resolve their styles once, with the shared
  // rules in place.
  UseSkin();
  auto* root = new QWidget(parent_widget, kWindowFlags);
  if (!BuildSkinLayout(GetSkinFile(), root)) {
    std::fprintf(stderr, "layout %s not found\n", GetSkinFile().c_str());
    delete root;
    return false;
  }
  // Absent properties read as 0 and null margins: no caption drag, no shadow, no resize, no
  // rounding.
  host_->caption_height = root->property("caption_height").toInt();
  host_->shadow = root->property("shadow").toInt();
  host_->resize_border = ParseMargins(root->property("resize_border"));
  host_->round_corner = root->property("round_corner").toInt();

  QWidget* top = root;
  if (host_->shadow > 0) {
    int s = host_->shadow;
    auto* frame = new ShadowFrame(parent_widget, kWindowFlags);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(s, s, s, s);
    layout->addWidget(root);
    // The frame has fixed size: the root's minimum plus the shadow on each side, e.g. 400x300 with
    // shadow 8 gives 416x316.
    frame->setFixedSize(root->minimumSize() + QSize(2 * s, 2 * s));
    top = frame;
  }
  // Only a frame takes the class name as its object name; the root keeps the name its layout gives
  // it.
  if (top != root) top->setObjectName(ToQt(GetWindowClassName()));
  top->setProperty("window_class", ToQt(GetWindowClassName()));
  top->setWindowTitle(ToQt(title));
  top->resize(
      top->minimumSize().expandedTo(root->size() + QSize(2 * host_->shadow, 2 * host_->shadow)));
  // Without resize edges or a shadow the size is fixed. With a shadow, the frame's size was
  // already fixed above.
  if (host_->resize_border.isNull() && host_->shadow == 0) top->setFixedSize(top->size());
  host_->top = top;
  widget_ = top;

  top->installEventFilter(host_.get());
  // Only widgets that exist now are watched; ones added later by InitWindow or afterwards get no
  // key or close handling.
  for (QWidget* child : top->findChildren<QWidget*>()) child->installEventFilter(host_.get());
  for (QAbstractButton* button : top->findChildren<QAbstractButton*>()) {
    QObject::connect(button, &QAbstractButton::clicked, host_.get(),
                     [this, button] { DeliverNotification(button, "click"); });
    // A check box notifies on every change. Other checkable buttons notify only when they become
    // checked, so switching between options gives one notification.
    if (qobject_cast<QCheckBox*>(button)) {
      QObject::connect(button, &QAbstractButton::toggled, host_.get(),
                       [this, button] { DeliverNotification(button, "selectchanged"); });
    } else if (button->isCheckable()) {
      QObject::connect(button, &QAbstractButton::toggled, host_.get(), [this, button](bool on) {
        if (on) DeliverNotification(button, "selectchanged");
      });
    }
  }
  // The max and restore buttons are in their right state before InitWindow runs.
  UpdateMaxRestoreButtons();
  InitWindow();
  return true;
}

QWidget* WindowImplBase::GetWidget() const { return widget_.data(); }

QWidget* WindowImplBase::FindControl(const std::string& name) const {
  if (!widget_) return nullptr;
  return widget_->findChild<QWidget*>(ToQt(name));
}

int WindowImplBase::ShowModal() {
  if (!widget_) return 0;
  QEventLoop loop;
  modal_loop_ = &loop;
  modal_result_ = 0;
  // Modal to the parent's window when there is one, else to the whole application. It is set back
  // to non-modal once the loop ends.
  widget_->setWindowModality(widget_->parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
  widget_->show();
  widget_->raise();
  widget_->activateWindow();
  // Returns the value Close passes to exit. The pointer to this stack loop is cleared before
  // returning.
  int result = loop.exec();
  modal_loop_ = nullptr;
  widget_->setWindowModality(Qt::NonModal);
  return result;
}

void WindowImplBase::Close(int result) {
  hand_over().Run([this, result] {
    // Stored too, so a destructor run while the loop is still open exits with the same value.
    modal_result_ = result;
    if (widget_) widget_->hide();
    if (modal_loop_) modal_loop_->exit(result);
  });
}

void WindowImplBase::ShowWindow(bool show, bool take_focus) {
  hand_over().Run([this, show, take_focus] {
    if (!widget_) return;
    if (!show) {
      widget_->hide();
      return;
    }
    // A minimised window is restored first; show alone would leave it minimised.
    if (widget_->isMinimized()) widget_->showNormal();
    widget_->show();
    if (take_focus) {
      widget_->raise();
      widget_->activateWindow();
    }
  });
}

void WindowImplBase::CenterWindow() {
  if (!widget_) return;
  QWidget* parent = widget_->parentWidget();
  // The parent's frame is used only while the parent is visible; otherwise the available area of
  // the window's screen. A 416x316 frame on a 1920x1040 area moves to (752,362).
  QRect area = parent && parent->isVisible() ? parent->frameGeometry()
                                             : widget_->screen()->availableGeometry();
  QRect frame = widget_->frameGeometry();
  frame.moveCenter(area.center());
  widget_->move(frame.topLeft());
}

void WindowImplBase::SetIcon(int icon_id) {
  // Only kProgramIcon is known; any other number leaves the icon unchanged.
  if (!widget_ || icon_id != kProgramIcon) return;
  // Read as the PNG it is, once: an icon made from the file name has Qt open
  // the file to learn its format (asking each image-format plugin) and then
  // read it again.
  QImageReader reader(":/skin/icon.png", "png");
  reader.setAutoDetectImageFormat(false);
  widget_->setWindowIcon(QIcon(QPixmap::fromImage(reader.read())));
}

bool WindowImplBase::IsVisible() const { return widget_ && widget_->isVisible(); }

void WindowImplBase::SetTimer(int id, int interval_ms) {
  // Setting an id already running replaces its timer, so at most one Qt timer serves each window
  // id.
  KillTimer(id);
  timers_[host_->startTimer(interval_ms)] = id;
}

// Searches by window id; an id that is not running is ignored.
void WindowImplBase::KillTimer(int id) {
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->second == id) {
      host_->killTimer(it->first);
      timers_.erase(it);
      return;
    }
  }
}

void WindowImplBase::PostMessage(int message, int64_t wparam, int64_t lparam) {
  hand_over().Post([this, message, wparam, lparam] {
    // The handled flag and the return value are thrown away; use SendMessage to get a result.
    bool handled = false;
    HandleCustomMessage(message, wparam, lparam, handled);
  });
}

int64_t WindowImplBase::SendMessage(int message, int64_t wparam, int64_t lparam) {
  // Stays 0 when the call never runs.
  int64_t result = 0;
  hand_over().RunAndWait([&] {
    bool handled = false;
    result = HandleCustomMessage(message, wparam, lparam, handled);
  });
  return result;
}

void WindowImplBase::SetText(const std::string& control, const std::string& text) {
  // control and text are copied into the call, because it may run later on the window thread.
  hand_over().Run([this, control, text] { SetWidgetText(FindControl(control), ToQt(text)); });
}

void WindowImplBase::SetEnabled(const std::string& control, bool enabled) {
  hand_over().Run([this, control, enabled] {
    if (QWidget* w = FindControl(control)) w->setEnabled(enabled);
  });
}

void WindowImplBase::SetVisible(const std::string& control, bool visible) {
  hand_over().Run([this, control, visible] {
    if (QWidget* w = FindControl(control)) w->setVisible(visible);
  });
}

void WindowImplBase::SetValue(const std::string& control, int value) {
  hand_over().Run([this, control, value] {
    if (auto* bar = FindControl<QProgressBar>(control)) bar->setValue(value);
  });
}

void WindowImplBase::SetCheck(const std::string& control, bool checked) {
  hand_over().Run([this, control, checked] {
    if (auto* button = FindControl<QAbstractButton>(control)) button->setChecked(checked);
  });
}

std::string WindowImplBase::Text(const std::string& control) {
  std::string text;
  // Capturing by reference relies on RunAndWait waiting for the call. A missing control gives an
  // empty string.
  hand_over().RunAndWait([&] { text = FromQt(WidgetText(FindControl(control))); });
  return text;
}

bool WindowImplBase::IsChecked(const std::string& control) {
  bool checked = false;
  hand_over().RunAndWait([&] {
    if (auto* button = FindControl<QAbstractButton>(control)) checked = button->isChecked();
  });
  return checked;
}

HandOver& WindowImplBase::hand_over() { return *hand_over_; }

void WindowImplBase::DeliverNotification(QWidget* sender, const char* type) {
  Notification msg;
  msg.type = type;
  msg.sender = sender;
  // The object name is the control's name in the layout, the same name FindControl takes.
  msg.sender_name = FromQt(sender->objectName());
  Notify(msg);
}

void WindowImplBase::DeliverTimer(int qt_timer_id) {
  auto it = timers_.find(qt_timer_id);
  // Timers already killed, or never set through SetTimer, are ignored.
  if (it == timers_.end()) return;
  bool handled = false;
  HandleCustomMessage(kTimerMessage, it->second, 0, handled);
}

void WindowImplBase::UpdateMaxRestoreButtons() {
  QWidget* max = FindControl("maxbtn");
  QWidget* restore = FindControl("restorebtn");
  // Acts only when the layout has both buttons, and shows exactly one of them.
  if (!max || !restore) return;
  bool maximized = widget_->isMaximized();
  max->setVisible(!maximized);
  restore->setVisible(maximized);
}

}  // namespace velmora
