/*
 * Tests the JSON readers on one parsed object. Each reader either converts a member of a kind it
 * accepts or returns the default the caller gave. Text members are also read through the process
 * code set, which ScopedCodePage picks. ParseJson is checked for converting ANSI input, leaving
 * errors in the document, reading only the given length and refusing nesting deeper than
 * kMaxJsonDepth.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/json.h"
#include "scoped_code_page.h"

namespace velmora {
namespace {

// One object with a member of every kind the readers meet.
class JsonReadersTest : public testing::Test {
 protected:
  // false leaves the UTF-8 literal as it is. The parse test below passes true so that ANSI bytes
  // are converted first.
  void SetUp() override {
    ASSERT_TRUE(ParseJson(document_, R"({
      "text": "中文 ok", "emoji": "a😀b", "digits": "12abc", "negative": " -7x",
      "huge_text": "99999999999", "float_text": "2.5e1kg", "empty": "",
      "int": 42, "int64": 9000000000, "uint64": 18446744073709551615,
      "double": 3.9, "negative_double": -3.9, "big_double": 3000000000.5,
      "precise": 16777217.0, "beyond_float": 1e300, "true": true, "null": null,
      "array": [1], "object": {"a": 1}
    })",
                          false));
  }
  rapidjson::Document document_;
};

// Strings and integers in int64 range come back as text, with integers written in decimal. An
// unsigned value beyond int64, doubles, booleans, null, arrays, objects and a missing key all give
// the default.
TEST_F(JsonReadersTest, TextReaders) {
  ScopedCodePage code_page("UTF-8");
  struct Case {
    const char* key;
    std::string text;
  } cases[] = {
      {"text", "中文 ok"}, {"int", "42"},      {"int64", "9000000000"}, {"empty", ""},
      {"uint64", "dflt"},  {"double", "dflt"}, {"true", "dflt"},        {"null", "dflt"},
      {"array", "dflt"},   {"object", "dflt"}, {"missing", "dflt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonText(document_, c.key, "dflt"), c.text) << c.key;
    EXPECT_EQ(JsonTextAnsi(document_, c.key, "dflt"), c.text) << c.key;
  }
  EXPECT_EQ(JsonText(document_["object"], "a", ""), "1");
  // An array has no members, so the default comes back instead of a failure.
  EXPECT_EQ(JsonText(document_["array"], "a", "not an object"), "not an object");
}

TEST_F(JsonReadersTest, TextsPassThroughTheAnsiCodeSet) {
  ScopedCodePage code_page("GBK");
  EXPECT_EQ(JsonTextAnsi(document_, "text", ""), "\xD6\xD0\xCE\xC4 ok");
  EXPECT_EQ(JsonText(document_, "text", ""), "中文 ok");
  // GBK has no emoji: the character is lost on the way, as the readers promise.
  EXPECT_EQ(JsonText(document_, "emoji", ""), "a?b");
}

// Text is read by its leading digits, after optional space and a sign, and text beyond int32 is
// clamped to INT32_MAX. A number that does not fit int32 gives the default instead of being
// clamped, and doubles are cut toward zero. 16777217 is 2^24 + 1, which a float cannot hold, so
// both readers give 16777216.
TEST_F(JsonReadersTest, IntegerReaders) {
  struct Case {
    const char* key;
    int32_t int32;
    int64_t int64;
  } cases[] = {
      {"digits", 12, 12},
      {"negative", -7, -7},
      {"empty", 0, 0},
      {"huge_text", INT32_MAX, 99999999999},
      {"int", 42, 42},
      {"int64", -1, 9000000000},
      {"uint64", -1, -1},
      {"double", 3, 3},
      {"negative_double", -3, -3},
      // Single precision first: 3000000000.5 is the float 3000000000.
      {"big_double", -1, 3000000000},
      {"precise", 16777216, 16777216},
      {"beyond_float", -1, -1},
      {"true", -1, -1},
      {"null", -1, -1},
      {"missing", -1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonInt(document_, c.key, -1), c.int32) << c.key;
    EXPECT_EQ(JsonInt64(document_, c.key, -1), c.int64) << c.key;
  }
}

// The numeric prefix of text is parsed, so "2.5e1kg" gives 25 and "12abc" gives 12. 1e300 is
// beyond float range and gives the default.
TEST_F(JsonReadersTest, FloatReader) {
  struct Case {
    const char* key;
    float value;
  } cases[] = {
      {"float_text", 25.0f}, {"digits", 12.0f}, {"int", 42.0f},
      {"int64", 9e9f},       {"double", 3.9f},  {"precise", 16777216.0f},
      {"beyond_float", -1},  {"true", -1},      {"missing", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonFloat(document_, c.key, -1), c.value) << c.key;
  }
}

// With true, the GBK bytes are turned into UTF-8 before parsing, so the member reads back as
// UTF-8.
TEST(ParseJsonTest, ConvertsAnsiTextAndLeavesErrorsInTheDocument) {
  ScopedCodePage code_page("GBK");
  rapidjson::Document document;
  ASSERT_TRUE(ParseJson(document, "{\"msg\":\"\xD6\xD0\xCE\xC4\"}", true));
  EXPECT_STREQ(document["msg"].GetString(), "中文");

  // A failed parse returns false, and HasParseError then reports it. Empty input fails the same
  // way.
  EXPECT_FALSE(ParseJson(document, "{\"msg\":", false));
  EXPECT_TRUE(document.HasParseError());
  EXPECT_FALSE(ParseJson(document, "", false));
  // Only the given length is read.
  std::string two_documents = "[1][2]";
  // The first three bytes hold one whole array. The second array lies outside the view, so nothing
  // follows the first document and the parse succeeds.
  EXPECT_TRUE(ParseJson(document, std::string_view(two_documents).substr(0, 3), false));
}

// Depth counts each opening bracket or brace outside strings. Exactly kMaxJsonDepth levels parse
// and one more fails, as does a run of brackets that is never closed.
TEST(ParseJsonTest, NestingBeyondTheBoundIsMalformedNotACrash) {
  auto nested = [](int depth, std::string_view open, std::string_view close) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    text += "1";
    for (int i = 0; i < depth; ++i) text += close;
    return text;
  };
  rapidjson::Document document;
  // A hundred thousand levels once overflowed the stack of the reader.
  EXPECT_FALSE(ParseJson(document, nested(100000, "[", "]")));
  EXPECT_TRUE(document.HasParseError());
  EXPECT_FALSE(ParseJson(document, nested(100000, "{\"a\":", "}")));
  EXPECT_FALSE(ParseJson(document, std::string(100000, '[')));

  EXPECT_TRUE(ParseJson(document, nested(kMaxJsonDepth, "[", "]")));
  EXPECT_FALSE(ParseJson(document, nested(kMaxJsonDepth + 1, "[", "]")));
  // Brackets inside strings, escaped quotes included, are no nesting.
  std::string brackets = "{\"s\":\"\\\"" + std::string(1000, '[') + "\"}";
  ASSERT_TRUE(ParseJson(document, brackets));
  EXPECT_EQ(std::string(document["s"].GetString()), "\"" + std::string(1000, '['));
}

// The cut two-byte prefix gives one U+FFFD, the lone continuation byte gives one, and each byte of
// the overlong pair gives one. These five bad bytes become four replacements.
TEST(JsonTextTest, InvalidUtf8FromAServiceArrivesAsReplacementCharacters) {
  ScopedCodePage code_page("UTF-8");
  rapidjson::Document document;
  // A cut three-byte character, a lone continuation byte, an overlong form
  // (two bytes that start nothing).
  ASSERT_TRUE(ParseJson(document, "{\"t\":\"a\xE4\xB8z\x80\xC0\xAF中\"}"));
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(JsonText(document, "t", ""), "a" + fffd + "z" + fffd + fffd + fffd + "中");
  // Under UTF-8 the ANSI reader returns the repaired text unchanged.
  EXPECT_EQ(JsonTextAnsi(document, "t", ""), JsonText(document, "t", ""));
}

}  // namespace
}  // namespace velmora
