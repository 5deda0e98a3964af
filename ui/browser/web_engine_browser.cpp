/*
 * Builds the WebBrowser control on Qt WebEngine and registers its factory and engine-version
 * reader as soon as the code is loaded. Construction prepares Chromium's environment once per
 * process. It then creates a named profile rooted in the given folder and mirrors the profile's
 * cookie store into a local list through its add and remove signals. Last, it places a view and
 * its page in the host's layout. Each finished page load reports the page URL through the stored
 * handler, and ReadBrowserCookies filters the mirrored list into one Cookie header string.
 */
#include "ui/browser/web_engine_browser.h"

#include <unistd.h>

#include <QtWebEngineCore/qtwebenginecoreglobal.h>
#include <QCoreApplication>
#include <QDateTime>
#include <QNetworkCookie>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <cstdlib>
#include <vector>

#include "ui/web_browser.h"
#include "ui/window_impl_base.h"

namespace velmora {
namespace {

// Appends the switch, separated by a space, unless its text already occurs somewhere in flags; the
// check is a plain substring search. For example, "" plus "--x" gives "--x", and adding "--y" then
// gives "--x --y".
void AddChromiumSwitch(std::string& flags, const std::string& flag) {
  if (flags.find(flag) != std::string::npos) return;
  if (!flags.empty()) flags += ' ';
  flags += flag;
}

// Runs before the first profile exists, which is when Chromium reads these.
void PrepareChromium() {
  // The static lambda runs once per process, so later calls only read the flag. The sandbox
  // variable is set with overwrite 0, so a value already in the environment is kept. The flags
  // variable is always rewritten with the merged list.
  static const bool prepared = [] {
    if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    const char* given = getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    std::string flags = given ? given : "";
    AddChromiumSwitch(flags, "--disable-background-networking");
    AddChromiumSwitch(flags, "--disable-component-update");
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
    return true;
  }();
  (void)prepared;
}

// A leading dot matches the bare domain and every host ending in the dotted form: ".example.org"
// matches "example.org" and "a.example.org" but not "xexample.org". Without a dot, only the exact
// host matches.
bool DomainMatches(const QString& cookie_domain, const QString& host) {
  if (cookie_domain.startsWith('.')) {
    return host == cookie_domain.mid(1) || host.endsWith(cookie_domain);
  }
  return host == cookie_domain;
}

// An empty or root cookie path matches every path. Otherwise the request path must begin with the
// cookie path and either end there or continue at a '/'. So "/a" matches "/a" and "/a/b" but not
// "/ab", and "/a/" matches "/a/b".
bool PathMatches(const QString& cookie_path, const QString& path) {
  if (cookie_path.isEmpty() || cookie_path == "/") return true;
  if (!path.startsWith(cookie_path)) return false;
  return path.size() == cookie_path.size() || cookie_path.endsWith('/') ||
         path[cookie_path.size()] == '/';
}

class WebEngineBrowser : public WebBrowser {
 public:
  WebEngineBrowser(QWidget* host, const std::string& profile_dir) {
    PrepareChromium();
    const QString folder = ToQt(profile_dir);
    profile_ = new QWebEngineProfile("velmora");
    profile_->setPersistentStoragePath(folder);
    profile_->setCachePath(folder + "/cache");
    profile_->setHttpUserAgent(kBrowserUserAgent);
    QWebEngineCookieStore* store = profile_->cookieStore();
    // Both handlers first erase every entry with the same identifier (name, domain and path, as
    // QNetworkCookie::hasSameIdentifier compares them). An updated cookie therefore replaces its
    // old entry instead of adding a duplicate. The store is the context object, so these
    // connections end with it.
    QObject::connect(store, &QWebEngineCookieStore::cookieAdded, store,
                     [this](const QNetworkCookie& cookie) {
                       Forget(cookie);
                       cookies_.push_back(cookie);
                     });
    QObject::connect(store, &QWebEngineCookieStore::cookieRemoved, store,
                     [this](const QNetworkCookie& cookie) { Forget(cookie); });
    // Cookies already stored reach the list through the cookieAdded connection made above, which
    // is why that connection is made first.
    store->loadAllCookies();

    view_ = new QWebEngineView(host);
    // The page is a child of the view, so deleting the view in the destructor also deletes the
    // page before the profile.
    page_ = new QWebEnginePage(profile_, view_);
    view_->setPage(page_);
    // Reuses the host's layout if it has one, otherwise puts a vertical layout on it. Zero margins
    // let the view fill the host.
    auto* layout = host->layout() ? host->layout() : new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    // The success flag is ignored, so failed loads are reported too. The view is the context
    // object, so no report arrives after it is deleted.
    QObject::connect(page_, &QWebEnginePage::loadFinished, view_, [this](bool) {
      if (handler_) handler_(FromQt(page_->url().toString()));
    });
  }

  ~WebEngineBrowser() override {
    // Chromium wants the page gone before its profile.
    delete view_;
    delete profile_;
  }

  void Navigate(const std::string& url) override { page_->load(QUrl::fromUserInput(ToQt(url))); }

  std::string Url() const override { return FromQt(page_->url().toString()); }

  void SetDocumentCompleteHandler(std::function<void(const std::string&)> handler) override {
    handler_ = std::move(handler);
  }

  std::optional<std::string> ReadBrowserCookies(const std::string& url) const override {
    const QUrl address = QUrl::fromUserInput(ToQt(url));
    const QString host = address.host();
    const QString path = address.path().isEmpty() ? "/" : address.path();
    const bool secure = address.scheme() == "https";
    const QDateTime now = QDateTime::currentDateTimeUtc();
    std::string text;
    for (const QNetworkCookie& cookie : cookies_) {
      if (!DomainMatches(cookie.domain(), host) || !PathMatches(cookie.path(), path)) continue;
      if (cookie.isSecure() && !secure) continue;
      // Session cookies have no valid expiration date and always pass this test; only cookies
      // whose date lies in the past are skipped.
      if (cookie.expirationDate().isValid() && cookie.expirationDate() < now) continue;
      if (!text.empty()) text += "; ";
      text += cookie.name().toStdString() + "=" + cookie.value().toStdString();
    }
    // Returns nullopt rather than an empty string when no cookie matches.
    if (text.empty()) return std::nullopt;
    return text;
  }

  // Without a handler the script runs with no result callback. With one, the result reaches the
  // handler as text through QVariant::toString.
  void RunJavaScript(const std::string& script,
                     std::function<void(const std::string&)> handler) override {
    if (!handler) {
      page_->runJavaScript(ToQt(script));
      return;
    }
    page_->runJavaScript(ToQt(script), [handler = std::move(handler)](const QVariant& result) {
      handler(FromQt(result.toString()));
    });
  }

 private:
  void Forget(const QNetworkCookie& cookie) {
    std::erase_if(cookies_,
                  [&](const QNetworkCookie& known) { return known.hasSameIdentifier(cookie); });
  }

  QWebEngineProfile* profile_ = nullptr;
  QWebEngineView* view_ = nullptr;
  QWebEnginePage* page_ = nullptr;
  std::vector<QNetworkCookie> cookies_;
  std::function<void(const std::string&)> handler_;
};

std::unique_ptr<WebBrowser> MakeWebEngineBrowser(QWidget* host, const std::string& profile_dir) {
  return std::make_unique<WebEngineBrowser>(host, profile_dir);
}

// atoi reads only the leading digits, and gives 0 when the string does not begin with one.
int ChromiumMajorVersion() {
  // "102.0.5005.177": the number before the first dot.
  return std::atoi(qWebEngineChromiumVersion());
}

// Linked into a program, the engine is registered before main; built as the
// browser module, as soon as the module is loaded.
[[maybe_unused]] const bool registered_at_load = [] {
  RegisterWebEngineBrowser();
  return true;
}();

}  // namespace

// AA_ShareOpenGLContexts only takes effect before the application object exists, so it is set only
// while there is none. The factory and the version reader are installed either way.
void RegisterWebEngineBrowser() {
  if (!QCoreApplication::instance()) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  }
  SetWebBrowserFactory(&MakeWebEngineBrowser);
  SetBrowserEngineVersion(&ChromiumMajorVersion);
}

}  // namespace velmora
