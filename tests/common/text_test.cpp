/*
 * Pins the text helpers with tables of inputs and expected outputs, most of them checked in a loop
 * that names the failing input. Broken input runs through all of them. Lone surrogates and bytes
 * that are not valid UTF-8 become U+FFFD. Incomplete escapes are copied unchanged. Base64 decoding
 * stops at padding or a foreign character. Log excerpts never split a character. No helper is
 * expected to fail on such input.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "common/text.h"

namespace velmora {
namespace {

// In UTF-16 this character is the surrogate pair D83D DE00, which the conversion and URL tests
// rely on.
const std::string kGrinning = "\xF0\x9F\x98\x80";  // U+1F600

struct TextCase {
  std::string input;
  std::string expected;
};

TEST(UnescapeUnicodeTest, ResolvesEscapesPerCodeUnit) {
  const TextCase cases[] = {
      {"plain", "plain"},
      {"\\u4e2d\\U6587", "中文"},
      {"\\u4E2D", "中"},
      {"a\\u0041b", "aAb"},
      // An escaped surrogate pair is one character.
      {"\\ud83d\\ude00", kGrinning},
      // Lone surrogates cannot be encoded: U+FFFD each.
      {"x\\ud83dy", "x\xEF\xBF\xBDy"},
      {"\\ude00\\ud83d", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      // Incomplete escapes are copied unchanged.
      {"\\u12", "\\u12"},
      {"\\u12g4", "\\u12g4"},
      {"\\x4e2d", "\\x4e2d"},
      {"end\\", "end\\"},
      {"\\\\u0041", "\\A"},
      // Bytes from 0x80 are the code units U+0080..U+00FF.
      {"\xE9", "\xC3\xA9"},
      {"", ""},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(UnescapeUnicode(c.input), c.expected) << c.input;
  }
}

// Utf8ToUtf16 gives one U+FFFD for each bad byte. Utf16ToUtf8 writes a valid pair as one four-byte
// character and a trailing lone low surrogate as U+FFFD.
TEST(Utf16Test, ConvertsBothWaysWithReplacementForBrokenInput) {
  EXPECT_EQ(Utf8ToUtf16("a中" + kGrinning), (std::u16string{u'a', u'中', 0xD83D, 0xDE00}));
  EXPECT_EQ(Utf8ToUtf16("a\xFF"
                        "b"),
            (std::u16string{u'a', 0xFFFD, u'b'}));
  EXPECT_EQ(Utf16ToUtf8(std::u16string{u'a', 0xD83D, 0xDE00, 0xDC00}),
            "a" + kGrinning + "\xEF\xBF\xBD");
}

// Only A to Z are lowered; accented capitals and Chinese pass through unchanged.
TEST(ToLowerWideTest, ChangesOnlyAsciiCapitals) {
  EXPECT_EQ(ToLowerWide("ABC xyz 09 ÀÉ 中"), "abc xyz 09 ÀÉ 中");
}

// The cases cover %lld with a negative 64-bit value, zero padding, %X and a std::string given for
// %s. %.2f turns 1.005f into 1.00 because that float lies just below 1.005.
TEST(FormatTextTest, FormatsPrintfStyleWithoutLengthLimit) {
  EXPECT_EQ(FormatText("zupa:%lld&%s", int64_t{-9000000000}, std::string("key")),
            "zupa:-9000000000&key");
  EXPECT_EQ(FormatText("%02d:%02d:%02d", 9, 5, 0), "09:05:00");
  EXPECT_EQ(FormatText("%.2f|%X|%s", 1.005f, 255u, "中"), "1.00|FF|中");
  // Longer than any fixed buffer: kept whole.
  std::string long_text(100000, 'x');
  EXPECT_EQ(FormatText("[%s]", long_text), "[" + long_text + "]");
  // A format that does not fit its arguments shows itself.
  EXPECT_EQ(FormatText("%d", std::string("text")), "%d");
}

// The lowest int32 and the highest int64 cover the sign and the longest digit counts.
TEST(IntegerTextTest, PrintsDecimal) {
  EXPECT_EQ(IntToText(0), "0");
  EXPECT_EQ(IntToText(INT32_MIN), "-2147483648");
  EXPECT_EQ(Int64ToText(INT64_MAX), "9223372036854775807");
  EXPECT_EQ(Int64ToText(-42), "-42");
}

// max_count 0 means no limit. Replaced text is never searched again, so "a" to "aa" on "aaa" stops
// after three replacements, and with max_count 2 only the first two are made. An empty search text
// changes nothing.
TEST(ReplaceAllTest, ReplacesLeftToRightWithoutRescanning) {
  struct Case {
    std::string text, find, replacement;
    size_t max_count;
    std::string expected;
  } cases[] = {
      {"aaa", "a", "aa", 0, "aaaaaa"}, {"aaa", "a", "aa", 2, "aaaaa"},
      {"a-b-c", "-", "", 0, "abc"},    {"abab", "ab", "b", 0, "bb"},
      {"aaaa", "aa", "a", 0, "aa"},    {"x", "y", "z", 0, "x"},
      {"x", "", "z", 0, "x"},          {"'中'", "'", "''", 0, "''中''"},
      {"", "a", "b", 0, ""},
  };
  for (Case& c : cases) {
    std::string text = c.text;
    ReplaceAll(text, c.find, c.replacement, c.max_count);
    EXPECT_EQ(text, c.expected) << c.text << " / " << c.find << " / " << c.max_count;
  }
}

// Only letters and digits stay as they are. Every other code unit, "-._*" included, is
// percent-encoded in lowercase hex, and each UTF-16 code unit is written as UTF-8 on its own, so
// U+4E2D becomes e4 b8 ad.
TEST(UrlEncodeTest, EncodesEachUtf16CodeUnit) {
  const TextCase cases[] = {
      {"a b~中", "a%20b%7e%e4%b8%ad"},
      {"AZaz09", "AZaz09"},
      {"-._*+/=&", "%2d%2e%5f%2a%2b%2f%3d%26"},
      {"\n\x7f", "%0a%7f"},
      {"é", "%c3%a9"},
      // A surrogate pair becomes two three-byte sequences, not four bytes.
      {kGrinning, "%ed%a0%bd%ed%b8%80"},
      {"", ""},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(UrlEncode(c.input), c.expected) << c.input;
  }
}

// Here the bytes themselves are encoded, so 0xFF comes out as %ff, and '-' is encoded as well.
TEST(UrlEncodeBytesTest, EncodesTheBytesThemselves) {
  const TextCase cases[] = {
      {"a b~中", "a%20b%7e%e4%b8%ad"},
      {"AZaz09-", "AZaz09%2d"},
      {kGrinning, "%f0%9f%98%80"},  // four bytes: what a UTF-8 reader takes
      {"\xff", "%ff"},
      {"", ""},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(UrlEncodeBytes(c.input), c.expected) << c.input;
  }
}

// The last group is padded: one byte gives two characters and "==", and two bytes give three
// characters and "=". 0x00 and 0xFF survive the round trip.
TEST(Base64Test, EncodesWithPadding) {
  const TextCase cases[] = {
      {"", ""},        {"a", "YQ=="},          {"ab", "YWI="},
      {"abc", "YWJj"}, {"foobar", "Zm9vYmFy"}, {std::string("\x00\xFF\xFE", 3), "AP/+"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(Base64Encode(c.input), c.expected) << c.input;
    EXPECT_EQ(Base64Decode(c.expected), c.input) << c.expected;
  }
}

// Only whole bytes from the characters read before the stop are kept, and leftover bits are
// dropped. "YWJ" holds 18 bits, which is two bytes, and "Y" holds 6 bits, which is none. A newline
// stops decoding like any foreign character.
TEST(Base64Test, DecodingStopsAtPaddingOrForeignCharacter) {
  const TextCase cases[] = {
      {"YWI=", "ab"},       {"YW*j", "a"},          {"YW", "a"},   {"YWJ", "ab"}, {"Y", ""},
      {"YWJj=YWJj", "abc"}, {"YWJjYW\nJj", "abca"}, {"*YWJj", ""},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(Base64Decode(c.input), c.expected) << c.input;
  }
}

// A cut but otherwise valid prefix becomes one U+FFFD. A byte that starts nothing, an encoded
// surrogate and an overlong form give one U+FFFD per byte. A U+FFFD already in the text is kept.
TEST(MakeValidUtf8Test, ReplacesEachInvalidSequenceAndKeepsValidText) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"abc 中文 \xF0\x9F\x98\x80 \xEF\xBF\xBD", "abc 中文 \xF0\x9F\x98\x80 \xEF\xBF\xBD"},
      {"\xE4\xB8", fffd},                    // cut at the end
      {"\xF0\x9F\x98z", fffd + "z"},         // cut four-byte character
      {"\xFF\xFE", fffd + fffd},             // bytes that start nothing
      {"\xED\xA0\x80", fffd + fffd + fffd},  // an encoded surrogate
      {"\xC0\x80x", fffd + fffd + "x"},      // overlong zero
      {"a\x80\x80"
       "b",
       "a" + fffd + fffd + "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(MakeValidUtf8(c.in), c.out) << c.in;
}

// By default the excerpt is cut to about four kilobytes and ends with the full length in bytes.
// With a limit of 2, keeping "中" would need 3 bytes, so only "a" is kept, and the length shown is
// 1 + 3 = 4.
TEST(LogExcerptTest, KeepsAFewKilobytesAndNamesTheFullLength) {
  EXPECT_EQ(LogExcerpt("short"), "short");
  std::string huge = "中" + std::string(10 << 20, 'x');
  std::string excerpt = LogExcerpt(huge);
  EXPECT_LT(excerpt.size(), 4200u);
  EXPECT_TRUE(excerpt.starts_with("中xxx"));
  // "中" is 3 bytes and 10 << 20 is 10485760 bytes of 'x', which makes 10485763 in all.
  EXPECT_TRUE(excerpt.ends_with("…（共10485763字节）")) << excerpt.substr(4000);
  // The cut never splits a character.
  EXPECT_EQ(LogExcerpt("a中", 2), "a…（共4字节）");
}

}  // namespace
}  // namespace velmora
