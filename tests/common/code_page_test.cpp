#include <gtest/gtest.h>

#include "common/text.h"
#include "platform/code_page.h"
#include "scoped_code_page.h"

namespace velmora {
namespace {

// "中文" in GBK.
const std::string kGbkChinese = "\xD6\xD0\xCE\xC4";

TEST(CodePageTest, CLocaleAndUtf8CodeSetsCopyBytes) {
  for (const char* code_set : {"UTF-8", "utf8", "ANSI_X3.4-1968"}) {
    SCOPED_TRACE(code_set);
    ScopedCodePage code_page(code_set);
    EXPECT_TRUE(ProcessCodeSetIsUtf8());
    EXPECT_EQ(ProcessCodeSet(), "UTF-8");
    // Even bytes that are not UTF-8 pass unchanged: nothing is lost.
    const std::string bytes = "a\xE4\xB8\xAD\xFF";
    EXPECT_EQ(WideToAnsi(bytes), bytes);
    EXPECT_EQ(AnsiToWide(bytes), bytes);
  }
}

TEST(CodePageTest, UnknownCodeSetCountsAsUtf8) {
  ScopedCodePage code_page("NO-SUCH-CODESET-42");
  EXPECT_EQ(ProcessCodeSet(), "UTF-8");
  EXPECT_EQ(WideToAnsi("中"), "中");
}

TEST(CodePageTest, OverrideIsReadOnEveryCall) {
  {
    ScopedCodePage code_page("GBK");
    EXPECT_EQ(ProcessCodeSet(), "GBK");
    EXPECT_EQ(WideToAnsi("中文"), kGbkChinese);
  }
  ScopedCodePage code_page("UTF-8");
  EXPECT_EQ(WideToAnsi("中文"), "中文");
}

struct GbkCase {
  const char* name;
  std::string wide;
  std::string ansi;
};

TEST(CodePageTest, WideToGbkReplacesEachMissingCharacterByOneQuestionMark) {
  ScopedCodePage code_page("GBK");
  const GbkCase cases[] = {
      {"ascii", "order 42", "order 42"},
      {"chinese", "中文", kGbkChinese},
      {"empty", "", ""},
      // Emoji (astral) and a Korean syllable: not in GBK, one "?" each.
      {"astral",
       "a\xF0\x9F\x98\x80"
       "b",
       "a?b"},
      {"hangul_between_chinese", "中\xED\x95\x9C文", "\xD6\xD0?\xCE\xC4"},
      {"two_missing", "\xF0\x9F\x98\x80\xF0\x9F\x98\x81", "??"},
      // Bytes that are not UTF-8: one "?" each, the rest still converted.
      {"invalid_lead", "x\xFFy", "x?y"},
      {"cut_sequence_inside",
       "\xE4\xB8"
       "z",
       "??z"},
      {"cut_sequence_at_end", "ok\xE4\xB8", "ok??"},
  };
  for (const GbkCase& c : cases) {
    EXPECT_EQ(WideToAnsi(c.wide), c.ansi) << c.name;
  }
}

TEST(CodePageTest, GbkToWideRoundTripsAndSurvivesBadBytes) {
  ScopedCodePage code_page("GBK");
  EXPECT_EQ(AnsiToWide(kGbkChinese), "中文");
  EXPECT_EQ(AnsiToUtf8("id=" + kGbkChinese), "id=中文");
  EXPECT_EQ(Utf8ToAnsi("中文"), kGbkChinese);
  // 0xFF is no GBK byte, 0x81 0x20 no GBK pair; a lead byte at the end is cut.
  EXPECT_EQ(AnsiToWide("a\xFF"
                       "b\x81 c"),
            "a?b? c");
  EXPECT_EQ(AnsiToWide("ab\xD6"), "ab?");
  // Long text crosses the initial output estimate several times.
  std::string long_ansi;
  std::string long_wide;
  for (int i = 0; i < 5000; ++i) {
    long_ansi += kGbkChinese;
    long_wide += "中文";
  }
  EXPECT_EQ(AnsiToWide(long_ansi), long_wide);
  EXPECT_EQ(WideToAnsi(long_wide), long_ansi);
}

TEST(CodePageTest, SingleByteCodeSetExpandsIntoUtf8) {
  ScopedCodePage code_page("ISO-8859-1");
  std::string ansi(3000, '\xE9');
  std::string wide;
  for (int i = 0; i < 3000; ++i) wide += "é";
  EXPECT_EQ(AnsiToWide(ansi), wide);
  EXPECT_EQ(WideToAnsi("é中"), "\xE9?");
}

}  // namespace
}  // namespace velmora
