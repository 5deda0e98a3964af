#include "platform/code_page.h"

#include "platform/utf8.h"

#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <strings.h>

#include <cstdlib>

namespace velmora {
namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// The C/POSIX locale reports plain ASCII; text from the network and the
// database is UTF-8, so that locale is treated as UTF-8 rather than turning
// every non-ASCII character into "?".
bool NamesUtf8(const std::string& name) {
  return strcasecmp(name.c_str(), "UTF-8") == 0 || strcasecmp(name.c_str(), "UTF8") == 0 ||
         strcasecmp(name.c_str(), "ANSI_X3.4-1968") == 0;
}

// Reads the locale without setlocale(), which would change the whole process
// and is not safe while other threads run.
const std::string& LocaleCodeSet() {
  static const std::string name = [] {
    locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0)) {
      // An unknown LANG makes the C library fall back to the C locale.
      return std::string("ANSI_X3.4-1968");
    }
    std::string code_set = nl_langinfo_l(CODESET, locale);
    freelocale(locale);
    return code_set;
  }();
  return name;
}

std::string RequestedCodeSet() {
  const char* value = std::getenv("VELMORA_CODEPAGE");
  if (value != nullptr && *value != '\0') return value;
  return LocaleCodeSet();
}

// iconv descriptors for one code set, kept per thread because a descriptor
// carries conversion state and opening one costs more than a short conversion.
class Converters {
 public:
  ~Converters() { Close(); }

  // False when iconv does not know the code set.
  bool Use(const std::string& code_set) {
    if (code_set == code_set_ && to_code_set_ != kNoConverter) return true;
    Close();
    to_code_set_ = iconv_open(code_set.c_str(), "UTF-8");
    from_code_set_ = iconv_open("UTF-8", code_set.c_str());
    if (to_code_set_ == kNoConverter || from_code_set_ == kNoConverter) {
      Close();
      return false;
    }
    code_set_ = code_set;
    return true;
  }

  iconv_t to_code_set() const { return to_code_set_; }
  iconv_t from_code_set() const { return from_code_set_; }

 private:
  void Close() {
    if (to_code_set_ != kNoConverter) iconv_close(to_code_set_);
    if (from_code_set_ != kNoConverter) iconv_close(from_code_set_);
    to_code_set_ = from_code_set_ = kNoConverter;
    code_set_.clear();
  }

  std::string code_set_;
  iconv_t to_code_set_ = kNoConverter;
  iconv_t from_code_set_ = kNoConverter;
};

thread_local Converters converters;

// The converters for the current code set, or nullptr when it is UTF-8.
Converters* ActiveConverters() {
  std::string code_set = RequestedCodeSet();
  if (NamesUtf8(code_set) || !converters.Use(code_set)) return nullptr;
  return &converters;
}

// Runs iconv over the whole input. At a character the target lacks, or at an
// input byte that starts no valid character, one "?" is written and the input
// moves on by `skip(rest)` bytes (at least one), so bad input cannot stall it.
template <class Skip>
std::string Convert(iconv_t converter, std::string_view input, Skip skip) {
  std::string output(input.size() + input.size() / 2 + 16, '\0');
  size_t written = 0;
  auto ensure_room = [&] {
    if (written == output.size()) output.resize(output.size() * 2);
  };
  char* in = const_cast<char*>(input.data());
  size_t in_left = input.size();
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  while (in_left > 0) {
    char* out = output.data() + written;
    size_t out_left = output.size() - written;
    size_t result = iconv(converter, &in, &in_left, &out, &out_left);
    int error = errno;
    written = output.size() - out_left;
    if (result != static_cast<size_t>(-1)) break;
    if (error == E2BIG) {
      output.resize(output.size() * 2);
      continue;
    }
    ensure_room();
    output[written++] = '?';
    // EILSEQ, or EINVAL for input that ends inside a character: both are
    // skipped the same way, so a cut character reads like a broken one.
    size_t step = skip(std::string_view(in, in_left));
    if (step == 0 || step > in_left) step = 1;
    in += step;
    in_left -= step;
  }
  // Return a stateful target to its initial shift state.
  for (;;) {
    char* out = output.data() + written;
    size_t out_left = output.size() - written;
    size_t result = iconv(converter, nullptr, nullptr, &out, &out_left);
    int error = errno;
    written = output.size() - out_left;
    if (result != static_cast<size_t>(-1) || error != E2BIG) break;
    output.resize(output.size() * 2);
  }
  output.resize(written);
  return output;
}

}  // namespace

std::string ProcessCodeSet() {
  std::string code_set = RequestedCodeSet();
  if (NamesUtf8(code_set) || !converters.Use(code_set)) return "UTF-8";
  return code_set;
}

bool ProcessCodeSetIsUtf8() { return ActiveConverters() == nullptr; }

std::string Utf8ToCodeSet(std::string_view utf8) {
  Converters* active = ActiveConverters();
  if (active == nullptr) return std::string(utf8);
  return Convert(active->to_code_set(), utf8,
                 [](std::string_view rest) { return DecodeUtf8(rest).length; });
}

std::string CodeSetToUtf8(std::string_view text) {
  Converters* active = ActiveConverters();
  if (active == nullptr) return std::string(text);
  return Convert(active->from_code_set(), text, [](std::string_view) { return size_t{1}; });
}

}  // namespace velmora
