// The fonts of the desktop programs' windows.
//
// A program loads the system's font configuration on a thread of its own
// while the Qt application is being made (FontConfigurationLoad), the way Qt
// would on its first text, only without also reading the catalogue of
// optional configuration files that only the configuration tools list; the
// first window then finds its fonts ready. The window adapter makes the
// skin's font the application's with the first window (UseSkinFont).
#pragma once

#include <thread>

namespace velmora {

// The Chinese font the skin is drawn with (Debian's fonts-wqy-microhei). It
// carries Latin letters too, so one face serves a whole label. Where it is
// missing, the system's default font and its fallbacks serve.
inline constexpr char kSkinFontFamily[] = "WenQuanYi Micro Hei";

// Loads the font configuration for the process; false (and Qt loads it later
// as usual) when the configuration cannot be read. Call it before anything
// else of the process uses fonts.
bool LoadFontConfiguration();

// LoadFontConfiguration beside the caller, from construction until Wait().
// Made right before the Qt application and waited for right after it, as
// making the application uses no fonts.
class FontConfigurationLoad {
 public:
  FontConfigurationLoad();
  ~FontConfigurationLoad();
  void Wait();

 private:
  std::thread thread_;
};

// Makes the skin's font the application font, at the default size, drawn
// with the font's own hinting: the automatic hinter would first survey all
// the font's 28,000 characters, a millisecond of every start.
void UseSkinFont();

}  // namespace velmora
