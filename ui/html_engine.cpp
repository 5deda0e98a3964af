#include "ui/html_engine.h"

#include <QtWebEngineCore/qtwebenginecoreglobal.h>

#include <atomic>
#include <cstdlib>

namespace velmora {
namespace {

std::atomic<int> test_version{0};

}  // namespace

int HtmlEngineMajorVersion() {
  if (int version = test_version.load()) return version;
  // "102.0.5005.177": the number before the first dot.
  return std::atoi(qWebEngineChromiumVersion());
}

void SetHtmlEngineMajorVersionForTest(int version) { test_version = version; }

}  // namespace velmora
