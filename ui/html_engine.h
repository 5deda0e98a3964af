// The major version of the browser engine the program embeds (Chromium, as
// Qt WebEngine reports it). The main window checks it at start and offers an
// upgrade when it is too old.
//
// The first real answer loads the engine (ui/web_browser.h), so it is asked
// on the window thread; 0 when the engine cannot be loaded. Tests replace the
// version with SetHtmlEngineMajorVersionForTest; 0 goes back to the real one.
#pragma once

namespace velmora {

int HtmlEngineMajorVersion();
void SetHtmlEngineMajorVersionForTest(int version);

}  // namespace velmora
