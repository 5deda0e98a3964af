#include "ui/web_browser.h"

#include <dlfcn.h>
#include <unistd.h>

#include <QOpenGLContext>
#include <atomic>
#include <cstdio>
#include <string>

#include "platform/folders.h"

// Qt's setter of the application-wide shared OpenGL context: exported by Qt
// Gui, declared only in its private headers.
void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace velmora {
namespace {

std::atomic<WebBrowserFactory> registered_factory{nullptr};
std::atomic<BrowserEngineVersion> registered_version{nullptr};

}  // namespace

void SetWebBrowserFactory(WebBrowserFactory factory) { registered_factory = factory; }

void SetBrowserEngineVersion(BrowserEngineVersion version) { registered_version = version; }

bool LoadBrowserEngine() {
  static const bool loaded = [] {
    if (registered_factory.load()) return true;
    // Chromium draws with a context shared with Qt's, which Qt makes at its
    // start only when asked before; so it is made here, before the engine.
    if (!QOpenGLContext::globalShareContext()) {
      auto* context = new QOpenGLContext;
      context->create();
      qt_gl_set_global_share_context(context);
    }
    // A program folder holds it beside the program; an installed program
    // finds it under lib/velmora. Never unloaded: the engine keeps threads.
    for (const char* folder : {"", "../lib/velmora/"}) {
      std::string path = ExecutableFolder() + folder + kBrowserModule;
      if (access(path.c_str(), F_OK) != 0) continue;
      if (!dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        std::fprintf(stderr, "the browser engine could not be loaded: %s\n", dlerror());
      }
      break;
    }
    return registered_factory.load() != nullptr;
  }();
  return loaded;
}

std::unique_ptr<WebBrowser> CreateWebBrowser(QWidget* host, const std::string& profile_dir) {
  LoadBrowserEngine();
  const WebBrowserFactory factory = registered_factory;
  if (!factory) {
    std::fputs("no browser engine registered; the authorization page cannot be shown\n", stderr);
    return nullptr;
  }
  return factory(host, profile_dir);
}

int BrowserEngineMajorVersion() {
  LoadBrowserEngine();
  const BrowserEngineVersion version = registered_version;
  return version ? version() : 0;
}

}  // namespace velmora
