#include "ui/web_browser.h"

#include <atomic>
#include <cstdio>

namespace velmora {
namespace {

std::atomic<WebBrowserFactory> registered_factory{nullptr};

}  // namespace

void SetWebBrowserFactory(WebBrowserFactory factory) { registered_factory = factory; }

std::unique_ptr<WebBrowser> CreateWebBrowser(QWidget* host, const std::string& profile_dir) {
  const WebBrowserFactory factory = registered_factory;
  if (!factory) {
    std::fputs("no browser engine registered; the authorization page cannot be shown\n", stderr);
    return nullptr;
  }
  return factory(host, profile_dir);
}

}  // namespace velmora
