// WebBrowser: the embedded browser control of the authorization window
// (layout control "web_taobao_auth"), as the window uses it: navigate, learn
// when a document has finished loading, and read the browser's cookies.
//
// The control is created through a factory that the browser engine registers
// (ui/browser/web_engine_browser.h registers the Chromium one), so that this
// library, which the updater links too, carries no browser engine. A program
// that links the engine has it registered before main; velmora loads it as a
// module from its own folder (kBrowserModule) when it is first needed, so
// that neither the engine's libraries nor the OpenGL context Chromium draws
// with hold up its first window. Without an engine CreateWebBrowser returns
// null and says why on standard error.
//
// Threads: window thread only, like every widget. Texts and addresses are
// UTF-8.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace velmora {

class WebBrowser {
 public:
  virtual ~WebBrowser() = default;

  // Opens the address; the document-complete handler follows when it has
  // loaded (also when loading failed, with the address that was asked for).
  virtual void Navigate(const std::string& url) = 0;
  // The address of the page shown now.
  virtual std::string Url() const = 0;
  // Called with the address of every top-level document that has finished.
  virtual void SetDocumentCompleteHandler(std::function<void(const std::string& url)> handler) = 0;
  // The cookies the browser would send to url, HttpOnly ones included, as
  // "name=value; name=value"; nothing when the store holds none for it.
  virtual std::optional<std::string> ReadBrowserCookies(const std::string& url) const = 0;
  // Runs JavaScript in the page shown now; the handler (optional) gets the
  // result converted to text. For tests and scripted screenshots.
  virtual void RunJavaScript(const std::string& script,
                             std::function<void(const std::string& result)> handler = {}) = 0;
};

// Makes a browser control filling host (resized with it), whose persistent
// data (cookies, storage, cache) live in profile_dir.
using WebBrowserFactory = std::unique_ptr<WebBrowser> (*)(QWidget* host,
                                                          const std::string& profile_dir);

void SetWebBrowserFactory(WebBrowserFactory factory);
std::unique_ptr<WebBrowser> CreateWebBrowser(QWidget* host, const std::string& profile_dir);

// The engine's major version (see ui/html_engine.h), registered with the
// factory.
using BrowserEngineVersion = int (*)();
void SetBrowserEngineVersion(BrowserEngineVersion version);
// 0 when no engine can be had.
int BrowserEngineMajorVersion();

// The browser module, in the program's folder or (installed) in
// ../lib/velmora beside it, and its loading: true when an engine is
// registered, loading the module once if needed. First call on the window
// thread, after QApplication exists.
inline constexpr const char* kBrowserModule = "velmora-browser.so";
bool LoadBrowserEngine();

}  // namespace velmora
