#pragma once

// The process code set ("ANSI code page") and conversions between it and UTF-8.
//
// The code set is VELMORA_CODEPAGE when that variable is set and non-empty (read
// on every call, so tests can switch it), otherwise the code set of the locale's
// LC_CTYPE as the environment gives it. The C/POSIX locale counts as UTF-8. A
// name that iconv does not know counts as UTF-8 too.
//
// Conversions never fail: a character the target lacks becomes one "?", and so
// does every input byte that is not part of a valid character. When the code
// set is UTF-8 both conversions copy the bytes unchanged.
//
// All functions are safe to call from any thread.

#include <string>
#include <string_view>

namespace velmora {

// Name of the process code set as iconv knows it, e.g. "UTF-8" or "GBK".
std::string ProcessCodeSet();

// True when the process code set is UTF-8 (conversions are copies).
bool ProcessCodeSetIsUtf8();

// UTF-8 text to the process code set.
std::string Utf8ToCodeSet(std::string_view utf8);

// Text in the process code set to UTF-8.
std::string CodeSetToUtf8(std::string_view text);

}  // namespace velmora
