#include "ui/skin_font.h"

#include <fontconfig/fontconfig.h>

#include <QApplication>
#include <QFont>

namespace velmora {
namespace {

// True when the configuration names a cache folder: without one the fonts
// would be scanned afresh, and fontconfig's own start-up knows better.
bool HasCacheFolder(FcConfig* config) {
  FcStrList* folders = FcConfigGetCacheDirs(config);
  if (!folders) return false;
  const bool any = FcStrListNext(folders) != nullptr;
  FcStrListDone(folders);
  return any;
}

}  // namespace

bool LoadFontConfiguration() {
  FcConfig* config = FcConfigCreate();
  if (!config) return false;
  // The file fontconfig itself would read (FONTCONFIG_FILE, else its own),
  // with everything it includes: the user's settings as much as the system's.
  if (!FcConfigParseAndLoad(config, nullptr, FcTrue) || !HasCacheFolder(config) ||
      !FcConfigBuildFonts(config) || !FcConfigSetCurrent(config)) {
    FcConfigDestroy(config);
    return false;
  }
  // The configuration stays the process's own until it ends.
  return true;
}

FontConfigurationLoad::FontConfigurationLoad() : thread_([] { LoadFontConfiguration(); }) {}

FontConfigurationLoad::~FontConfigurationLoad() { Wait(); }

void FontConfigurationLoad::Wait() {
  if (thread_.joinable()) thread_.join();
}

void UseSkinFont() {
  QFont font = QApplication::font();
  // One family: a second would be taken as a fallback and have Qt look up
  // the fallbacks of every script ahead of the first text.
  font.setFamily(QString::fromUtf8(kSkinFontFamily));
  font.setHintingPreference(QFont::PreferFullHinting);
  QApplication::setFont(font);
}

}  // namespace velmora
