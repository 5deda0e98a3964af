// The browser control on Chromium (Qt WebEngine): the desktop program's
// browser module (velmora-browser.so, loaded by ui/web_browser.h) and the
// tests of its windows carry it, never the updater.
//
// RegisterWebEngineBrowser() makes CreateWebBrowser (ui/web_browser.h) build
// this control. It runs by itself before main in a program that links this,
// where it also asks Qt for the shared OpenGL contexts Chromium draws with,
// and when the module is loaded.
//
// Chromium is prepared at the first control: its sandbox is switched off only
// when the process runs as root (Chromium refuses to start as root with it),
// and background networking and component updates are off, since the browser
// only ever talks to the pages it is shown. An explicit
// QTWEBENGINE_CHROMIUM_FLAGS keeps its own switches and gets these added.
//
// Each control has its own persistent profile in the folder it is given
// (cookies, local storage, cache), so a sign-in survives a restart as the
// platform's cookies allow. Its cookies are collected from the profile's
// cookie store as the store reports them, HttpOnly ones included.
#pragma once

#include <string>

namespace velmora {

// The user agent the browser sends.
inline constexpr const char* kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/53.0.2785.116 Safari/537.36";

void RegisterWebEngineBrowser();

}  // namespace velmora
