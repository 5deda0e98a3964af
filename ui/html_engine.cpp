/*
 * Returns the embedded engine's major version, unless a test has stored a nonzero version, which
 * then wins.
 */
#include "ui/html_engine.h"

#include <atomic>

#include "ui/web_browser.h"

namespace velmora {
namespace {

std::atomic<int> test_version{0};

}  // namespace

int HtmlEngineMajorVersion() {
  if (int version = test_version.load()) return version;
  return BrowserEngineMajorVersion();
}

void SetHtmlEngineMajorVersionForTest(int version) { test_version = version; }

}  // namespace velmora
