// The major version of the browser engine the program embeds (Chromium, as
// Qt WebEngine reports it). The main window checks it at start and offers an
// upgrade when it is too old.
//
// Tests replace the version with SetHtmlEngineMajorVersionForTest; 0 goes
// back to the real one. Any thread.
#pragma once

namespace velmora {

int HtmlEngineMajorVersion();
void SetHtmlEngineMajorVersionForTest(int version);

}  // namespace velmora
