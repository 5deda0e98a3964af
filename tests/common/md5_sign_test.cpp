/*
 * Checks the Md5 class against known digests, across block padding edges, when fed in pieces, and
 * when read more than once. It also checks the signing helpers built on it. SignText must equal
 * the digest of its text. UploadSign hashes the text after it passes through the process code set
 * and then appends six characters taken from the digest. Each per-request sign builder is held to
 * a fixed digest.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/md5.h"
#include "common/sign.h"
#include "scoped_code_page.h"

namespace velmora {
namespace {

// A message with its expected lowercase hex digest. The sign test reuses the pair for a built sign
// and the digest it must equal.
struct DigestCase {
  std::string message;
  std::string digest;
};

TEST(Md5Test, MatchesRfc1321Suite) {
  const DigestCase cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const DigestCase& c : cases) {
    EXPECT_EQ(Md5(c.message).HexDigest(), c.digest) << c.message;
    EXPECT_EQ(SignText(c.message), c.digest) << c.message;
  }
}

// A block is 64 bytes, and padding adds at least 9 bytes: a 0x80 byte and an 8-byte length. 55 + 9
// = 64 is therefore the longest message that fits one block.
TEST(Md5Test, PadsAroundBlockBoundaries) {
  // 55 bytes fit one padded block; 56 and 64 need a second one.
  const DigestCase cases[] = {
      {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
      {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
      {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
      {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
      {std::string(120, 'a'), "5f61c0ccad4cac44c75ff505e1f1e537"},
  };
  for (const DigestCase& c : cases) {
    EXPECT_EQ(Md5(c.message).HexDigest(), c.digest) << c.message.size() << " bytes";
  }
}

// 40 rounds of all 256 byte values make 10240 bytes. The piece sizes put the cuts inside a block,
// just before its edge, on it and just after it, and min shortens the last piece.
TEST(Md5Test, PiecewiseFeedingEqualsOneFeed) {
  std::string bytes;
  for (int round = 0; round < 40; ++round) {
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  }
  for (size_t piece : {1, 3, 63, 64, 65, 1000}) {
    Md5 md5;
    for (size_t at = 0; at < bytes.size(); at += piece) {
      md5.AddBytes(bytes.data() + at, std::min(piece, bytes.size() - at));
    }
    EXPECT_EQ(md5.HexDigest(), "c3cd26e07e555c0116db237fbc06d99c") << piece;
  }
}

// After HexDigest has been read, later AddBytes calls leave the digest unchanged.
TEST(Md5Test, DigestIsFinalAfterFirstRead) {
  Md5 md5("abc");
  std::string first = md5.HexDigest();
  md5.AddBytes("more");
  EXPECT_EQ(md5.HexDigest(), first);
}

TEST(Md5Test, WideTextHashesLowByteOfEachUtf16CodeUnit) {
  // "é" U+00E9 gives 0xE9; "中" U+4E2D gives 0x2D; U+1F600 is the surrogates
  // D83D DE00, giving 0x3D 0x00.
  Md5 raw;
  // AddBytes takes raw bytes. The text constructor takes one byte per UTF-16 code unit, so both
  // give the same digest.
  raw.AddBytes("a\xE9");
  EXPECT_EQ(Md5("aé").HexDigest(), raw.HexDigest());
  EXPECT_EQ(Md5("aé").HexDigest(), "784ca25d737cedf39d61866697e6ba7e");
  EXPECT_EQ(SignText("中\xF0\x9F\x98\x80"), "95dd1503a8b3aba5453ea617db674097");
}

TEST(UploadSignTest, HashesUtf8BytesAndAppendsSixDigestCharacters) {
  ScopedCodePage code_page("UTF-8");
  // MD5 of the three UTF-8 bytes of "中" is aed1dfbc31703955e64806b799b67645.
  const std::string digest = "aed1dfbc31703955e64806b799b67645";
  std::string expected = digest;
  // Positions 12, 5, 8, 2, 16 and 20 of the 32-character digest are appended in this order, making
  // 38 characters.
  for (size_t position : {12, 5, 8, 2, 16, 20}) expected += digest[position];
  EXPECT_EQ(UploadSign("中"), expected);
  EXPECT_EQ(expected.size(), 38u);
  // SignText hashes one low byte for "中", while UploadSign hashes its three UTF-8 bytes, so the
  // digests differ.
  EXPECT_NE(UploadSign("中").substr(0, 32), SignText("中"));
}

TEST(UploadSignTest, PassesThroughTheAnsiCodeSet) {
  // Under GBK "中" survives the round trip; the emoji becomes "?".
  ScopedCodePage code_page("GBK");
  // The digest part is the same as under UTF-8, so "中" is hashed as UTF-8 after its round trip
  // through GBK.
  EXPECT_EQ(UploadSign("中"), "aed1dfbc31703955e64806b799b676453f3de0");
  EXPECT_EQ(UploadSign("\xF0\x9F\x98\x80"), "d1457b72c3fb323a2671125aef3eab5d3bc421");
}

// Each builder's result is compared with a fixed digest, so any change in the fields, their order
// or their separators shows up here. The upload sign has the 38-character form.
TEST(SignTest, BuildsEachRequestSignText) {
  ScopedCodePage code_page("UTF-8");
  const DigestCase cases[] = {
      {SessionQuerySign(0), "be4ab0347dd7a64a3986cc05d5bf06a5"},  // zupa:0
      {SessionQueryByMobileSign("13800000000"), "d7cd771624a20deb801fb10ba9b01507"},
      {SessionUpdateSign(42, "key"), "488559bd6861403d6ab98ac7e7884939"},  // zupa:42&key
      {OrderFetchSign("sk", "2024-03-07 09:05:00"), "0918e817ffa75034ee8fabeae6a7ce32"},
      {AuthorizeLinkSign(7, 1700000000), "17ae05aa44bbf3defedcaf44b6af67d0"},
      {OrderUploadSign(7, "[{\"t\":\"中\"}]"), "277b751d7af55b22d5ede25bfb60fea55577de"},
  };
  for (const DigestCase& c : cases) EXPECT_EQ(c.message, c.digest);
}

}  // namespace
}  // namespace velmora
