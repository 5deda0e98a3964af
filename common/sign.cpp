#include "common/sign.h"

#include "common/md5.h"
#include "common/text.h"

namespace velmora {

std::string SignText(std::string_view wide_text) { return Md5(wide_text).HexDigest(); }

namespace {

// The 32 hex digits followed by six of them: 12, 5, 8, 2, 16 and 20.
std::string ExtendedDigest(Md5& md5) {
  std::string digest = md5.HexDigest();
  for (size_t position : {12, 5, 8, 2, 16, 20}) digest += digest[position];
  return digest;
}

}  // namespace

std::string UploadSign(std::string_view wide_text) {
  Md5 md5;
  md5.AddBytes(AnsiToUtf8(WideToAnsi(wide_text)));
  return ExtendedDigest(md5);
}

std::string SessionQuerySign(int64_t user_id) { return SignText(FormatText("zupa:%lld", user_id)); }

std::string SessionQueryByMobileSign(std::string_view mobile) {
  return SignText(FormatText("zupa:%s", mobile));
}

std::string SessionUpdateSign(int64_t user_id, std::string_view session_key) {
  return SignText(FormatText("zupa:%lld&%s", user_id, session_key));
}

std::string OrderFetchSign(std::string_view session_key, std::string_view start_time) {
  return SignText(FormatText("zupa:%s&%s", session_key, start_time));
}

std::string AuthorizeLinkSign(int64_t user_id, int64_t unix_time) {
  return SignText(FormatText("kmhn-mzzro:%lld&%lld", user_id, unix_time));
}

std::string OrderUploadSign(int64_t user_id, std::string_view orders_json) {
  // The partner system checks the sign over the bytes it receives. A pass
  // through the ANSI code set would hash "?" for every character the code set
  // lacks while the body carries the character, and the whole batch would be
  // refused; so the batch's own bytes are hashed.
  Md5 md5;
  md5.AddBytes(FormatText("xkakwxw:%lld&", user_id));
  md5.AddBytes(orders_json);
  return ExtendedDigest(md5);
}

}  // namespace velmora
