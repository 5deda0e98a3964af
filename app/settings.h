// The persisted settings of the main program and the registry helpers.
//
// The settings file "config.cfg" in the data folder (private-profile format,
// platform/ini_file.h) holds:
//   [Version]      ver=1.29                  written at every start
//   [Karvo]        username=<account name>   written after each login
//                  password=<stored form>    see ScramblePassword
//   [ShareSession] session_from_mobile=<mobile of the sharing account>
// The registry helpers keep text values under a key path of the current
// user's registry stand-in (platform/registry_file.h).
//
// Failures are ignored as the program has always done: a failed read gives
// empty text, a failed write is lost. Settings is not locked: it is used by
// the window thread at start-up and by the login thread while the login
// window waits for it. The registry helpers may be called from any thread.
#pragma once

#include <string>

namespace velmora {

struct Settings {
  std::string path;      // data folder + "config.cfg"
  std::string username;  // remembered account name (mobile number)
  std::string password;  // remembered password, clear text in memory only

  // Sets path from the data folder (a '/' is added when missing) and writes
  // the version entry, creating the file if needed (an entry that already
  // holds this version is left as it is).
  void SetPathAndVersion(const std::string& data_dir);
  // Reads username and password; does nothing when the file does not exist.
  void Load();
  // Writes username and the stored form of password.
  void SaveAccount();
  // Writes the mobile number of the account whose session is shared.
  void SaveSharedSession(const std::string& share_mobile);
};

// The stored form of a password: converted to the process code set,
// base64-encoded, every character moved up by 3 code points, then "@@@".
// Characters the code set lacks become '?' on the way.
std::string ScramblePassword(const std::string& password);
// The reverse. A text without '@' is taken as plain base64; otherwise its
// last 3 characters are dropped and every other one moved down by 3.
std::string UnscramblePassword(const std::string& stored);

// Registry value types the helpers accept (string values only).
inline constexpr int kRegSz = 1;
inline constexpr int kRegExpandSz = 2;

// Result codes, as the system reports them.
inline constexpr int kRegistrySuccess = 0;
inline constexpr int kRegistryNotFound = 2;           // key or value missing
inline constexpr int kRegistryAccessDenied = 5;       // the file cannot be written
inline constexpr int kRegistryInvalidParameter = 87;  // type or text not storable
inline constexpr int kRegistryMoreData = 234;         // stored value too long to read

// Longest text a value holds, in UTF-16 code units; longer texts are cut.
inline constexpr size_t kRegistryMaxText = 4095;

// Stores text (cut at a NUL and at kRegistryMaxText) as value_name under
// key_path, creating the key. Texts with line breaks cannot be stored, and
// blanks at either end of a text are not kept (the file's format).
int RegistryWriteText(const std::string& key_path, const std::string& value_name,
                      const std::string& text, int type = kRegSz);

struct RegistryReadResult {
  int code = kRegistryNotFound;
  std::string text;  // empty unless code is kRegistrySuccess
};
RegistryReadResult RegistryReadText(const std::string& key_path, const std::string& value_name);

}  // namespace velmora
