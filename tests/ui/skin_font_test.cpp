// The fonts of the windows: the font configuration the program loads itself
// is fontconfig's own, and the skin's Chinese font is what Chinese text is
// drawn with.
#include "ui/skin_font.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <QFont>
#include <QFontInfo>
#include <cstdlib>
#include <set>
#include <string>

#include "qt_app.h"

namespace velmora {
namespace {

std::set<std::string> FontFiles(FcConfig* config) {
  std::set<std::string> files;
  FcPattern* all = FcPatternCreate();
  FcObjectSet* file = FcObjectSetBuild(FC_FILE, FC_INDEX, nullptr);
  FcFontSet* fonts = FcFontList(config, all, file);
  for (int i = 0; fonts && i < fonts->nfont; ++i) {
    FcChar8* path = nullptr;
    int index = 0;
    FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &path);
    FcPatternGetInteger(fonts->fonts[i], FC_INDEX, 0, &index);
    files.insert(std::string(reinterpret_cast<char*>(path)) + "#" + std::to_string(index));
  }
  if (fonts) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(file);
  FcPatternDestroy(all);
  return files;
}

// The font file and face a configuration picks for a request.
std::string Match(FcConfig* config, const char* request) {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(request));
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  std::string picked;
  FcChar8* path = nullptr;
  int hint_style = -1;
  if (match && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) {
    FcPatternGetInteger(match, FC_HINT_STYLE, 0, &hint_style);
    picked =
        std::string(reinterpret_cast<char*>(path)) + " hintstyle " + std::to_string(hint_style);
  }
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return picked;
}

// In a child process of its own, where nothing has loaded fontconfig yet:
// the loaded configuration has the fonts, matches and rendering settings of
// the one fontconfig makes itself.
TEST(SkinFontTest, LoadedConfigurationIsFontconfigsOwn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const bool loaded = LoadFontConfiguration();
        FcConfig* own = FcInitLoadConfigAndFonts();
        FcConfig* current = FcConfigGetCurrent();
        bool same = loaded && own && current != own && !FontFiles(current).empty() &&
                    FontFiles(current) == FontFiles(own);
        for (const char* request : {"sans-serif", "serif", "monospace", "sans-serif:lang=zh-cn",
                                    "WenQuanYi Micro Hei", "Arial:bold"}) {
          same = same && !Match(current, request).empty() &&
                 Match(current, request) == Match(own, request);
        }
        std::exit(same ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SkinFontTest, ChineseTextIsDrawnWithTheSkinFont) {
  TestApplication();
  const QFont before = QApplication::font();
  UseSkinFont();
  const QFont font = QApplication::font();
  EXPECT_EQ(font.family(), QString::fromUtf8(kSkinFontFamily));
  EXPECT_EQ(font.pointSizeF(), before.pointSizeF());
  EXPECT_EQ(font.hintingPreference(), QFont::PreferFullHinting);
  // The font package the set-up installs is what the family name finds.
  EXPECT_EQ(QFontInfo(font).family(), QString::fromUtf8(kSkinFontFamily));
  QApplication::setFont(before);
}

}  // namespace
}  // namespace velmora
