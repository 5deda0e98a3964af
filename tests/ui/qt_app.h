// The one QApplication of a GUI test binary, made on first use on the test
// thread (gtest runs tests on the main thread) and kept for the whole run.
#pragma once

#include <QApplication>

namespace velmora {

inline QApplication& TestApplication() {
  static int argc = 1;
  static char name[] = "test_ui";
  static char* argv[] = {name, nullptr};
  static auto* app = new QApplication(argc, argv);
  return *app;
}

}  // namespace velmora
