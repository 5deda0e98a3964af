// Shared helpers of the GUI tests: the one QApplication of the binary, an
// event pump with a deadline, finding a shown window by its class, and a
// fresh program state (data folder, registry file, services of an in-process
// sandbox) for tests that run windows of the real program.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/app_context.h"
#include "support/sandbox_fixture.h"
#include "support/temp_dir.h"

namespace velmora {

// Made on first use on the test thread (gtest runs tests on the main thread)
// and kept for the whole run.
inline QApplication& TestApplication() {
  static int argc = 1;
  static char name[] = "test_ui";
  static char* argv[] = {name, nullptr};
  static auto* app = [] {
    auto* made = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return made;
  }();
  return *app;
}

// Runs the event loop until done() holds or ten seconds pass; returns done().
inline bool PumpUntil(const std::function<bool()>& done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < end) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return done();
}

// The visible top-level window of that window class, or null.
inline QWidget* FindShownWindow(const std::string& window_class) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->isVisible() &&
        widget->property("window_class").toString() == QString::fromStdString(window_class)) {
      return widget;
    }
  }
  return nullptr;
}

// A control of a shown window by its layout name, or null.
template <class T>
T* ShownControl(const std::string& window_class, const char* name) {
  QWidget* window = FindShownWindow(window_class);
  return window ? window->findChild<T*>(name) : nullptr;
}

// Once a window of that class shows, runs act on it (once). Polls from the
// event loop, so it also works while modal loops nest; gives up after ten
// seconds.
inline void WhenShown(const std::string& window_class, std::function<void(QWidget*)> act) {
  auto* timer = new QTimer;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  QObject::connect(timer, &QTimer::timeout, [timer, window_class, act, end] {
    QWidget* window = FindShownWindow(window_class);
    if (!window && std::chrono::steady_clock::now() < end) return;
    timer->stop();
    timer->deleteLater();
    if (window) act(window);
  });
  timer->start(20);
}

// A fresh program: private data folder, registry file and temporary folder
// (which also holds the instance sockets), a sandbox on free ports that the
// services point at, and a fresh App().
class DesktopTest : public ::testing::Test {
 protected:
  DesktopTest()
      : data_env_("VELMORA_DATA_DIR", folder_.path() + "data/"),
        registry_env_("VELMORA_REGISTRY_FILE", folder_.path() + "registry"),
        tmp_env_("TMPDIR", folder_.path()),
        services_env_("VELMORA_SERVICES", sandbox_.services_file()) {
    TestApplication();
    ResetAppForTest();
  }

  std::string data_dir() const { return folder_.path() + "data/"; }

  TempDir folder_;
  SandboxFixture sandbox_;
  ScopedEnvVar data_env_;
  ScopedEnvVar registry_env_;
  ScopedEnvVar tmp_env_;
  ScopedEnvVar services_env_;
};

}  // namespace velmora
