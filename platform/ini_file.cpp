/*
 * Reads and rewrites single key=value entries of INI files by working on the raw text. SplitLines
 * records each line's offsets and ParseLine classifies it. Locate finds the first matching section
 * and key, comparing trimmed names without regard to ASCII case. WriteIniValue splices the new
 * entry into the otherwise untouched text, and ReplaceFileAtomically writes that to a temporary
 * file and renames it over the old one. Writes within the process are serialized by one mutex.
 */
#include "platform/ini_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string_view>
#include <vector>

#include "platform/crash_point.h"

namespace velmora {

namespace {

// Holds each read-modify-write of WriteIniValue together, so two threads of this process cannot
// lose each other's update.
std::mutex write_mutex;

struct Line {
  size_t begin = 0;       // offset in the file
  size_t end = 0;         // offset after the line break, if any
  std::string_view text;  // without the line break
};

enum class Kind { kOther, kSection, kValue };

struct Parsed {
  Kind kind = Kind::kOther;
  std::string_view name;   // section name or key
  std::string_view value;  // for values
};

std::string_view Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::vector<Line> SplitLines(std::string_view content) {
  std::vector<Line> lines;
  size_t pos = 0;
  // A byte-order mark belongs to no line's meaning.
  size_t skip = content.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  while (pos < content.size()) {
    size_t nl = content.find('\n', pos);
    size_t end = nl == std::string_view::npos ? content.size() : nl + 1;
    size_t text_end = nl == std::string_view::npos ? content.size() : nl;
    // A CR before the LF is dropped from text but stays within begin..end, so splicing keeps CRLF
    // endings.
    if (text_end > pos && content[text_end - 1] == '\r') --text_end;
    size_t text_begin = pos == 0 ? skip : pos;
    lines.push_back(
        {pos, end, content.substr(text_begin, text_end - std::min(text_begin, text_end))});
    pos = end;
  }
  return lines;
}

Parsed ParseLine(std::string_view text) {
  std::string_view t = Trim(text);
  Parsed p;
  if (t.empty() || t[0] == ';' || t[0] == '#') return p;
  if (t[0] == '[') {
    size_t close = t.find(']');
    if (close == std::string_view::npos) return p;
    p.kind = Kind::kSection;
    p.name = Trim(t.substr(1, close - 1));
    return p;
  }
  // The key ends at the first '=', so a value may itself contain '='; a line with no '=' counts as
  // neither kind.
  size_t eq = t.find('=');
  if (eq == std::string_view::npos) return p;
  p.kind = Kind::kValue;
  p.name = Trim(t.substr(0, eq));
  p.value = Trim(t.substr(eq + 1));
  return p;
}

// Where section and key sit in the file.
struct Location {
  int section = -1;      // index of the header line
  int section_end = -1;  // index of the first line after the section
  int key = -1;          // index of the key's line
};

Location Locate(const std::vector<Line>& lines, std::string_view section, std::string_view key) {
  Location loc;
  for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
    Parsed p = ParseLine(lines[i].text);
    // Only the first header with a matching name counts; a later section of the same name is never
    // searched.
    if (loc.section < 0) {
      if (p.kind == Kind::kSection && SameName(p.name, section)) loc.section = i;
      continue;
    }
    if (p.kind == Kind::kSection) {
      loc.section_end = i;
      return loc;
    }
    if (loc.key < 0 && p.kind == Kind::kValue && SameName(p.name, key)) loc.key = i;
  }
  // Reaching the end inside the section makes it run to the last line; with no section found,
  // every field stays -1.
  if (loc.section >= 0) loc.section_end = static_cast<int>(lines.size());
  return loc;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return content;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool ReplaceFileAtomically(const std::string& path, std::string_view content, mode_t mode) {
  // The temporary file sits next to the target, so the rename stays on one filesystem and swaps
  // the name in one step.
  std::string temp = path + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, content) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  CrashPoint("file-write");
  // With no '/' in path, rfind gives npos and npos + 1 is 0, so the whole path names the crash
  // point.
  CrashPoint("file-write " + path.substr(path.rfind('/') + 1));
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  // Make the rename itself durable.
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  int dir_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    fsync(dir_fd);
    close(dir_fd);
  }
  return true;
}

bool Storable(const std::string& section, const std::string& key, const std::string& value) {
  auto has_break = [](const std::string& s) {
    return s.find_first_of("\r\n") != std::string::npos;
  };
  if (Trim(section).empty() || Trim(key).empty()) return false;
  if (has_break(section) || has_break(key) || has_break(value)) return false;
  // Each rejected form would parse differently on reading back: a break splits the line, ']' ends
  // a header early, '=' ends a key early, and a leading '[', ';' or '#' turns the key line into a
  // header or a comment.
  if (section.find(']') != std::string::npos || key.find('=') != std::string::npos) return false;
  std::string_view k = Trim(key);
  return k[0] != '[' && k[0] != ';' && k[0] != '#';
}

}  // namespace

std::optional<std::string> FindIniValue(const std::string& path, const std::string& section,
                                        const std::string& key) {
  std::optional<std::string> content = ReadWholeFile(path);
  if (!content) return std::nullopt;
  std::vector<Line> lines = SplitLines(*content);
  Location loc = Locate(lines, Trim(section), Trim(key));
  if (loc.key < 0) return std::nullopt;
  return std::string(ParseLine(lines[loc.key].text).value);
}

std::string ReadIniValue(const std::string& path, const std::string& section,
                         const std::string& key, const std::string& default_value) {
  return FindIniValue(path, section, key).value_or(default_value);
}

bool WriteIniValue(const std::string& path, const std::string& section, const std::string& key,
                   const std::string& value) {
  if (!Storable(section, key, value)) return false;
  std::lock_guard<std::mutex> lock(write_mutex);

  mode_t mode = 0600;  // new files may hold account data: owner only
  struct stat st {};
  std::string content;
  if (stat(path.c_str(), &st) == 0) {
    // An existing file keeps its permission bits; 0600 applies only when the file is created.
    mode = st.st_mode & 07777;
    std::optional<std::string> old = ReadWholeFile(path);
    if (!old) return false;  // never replace a file we could not read
    content = std::move(*old);
  } else if (errno != ENOENT) {
    // Any stat failure other than a missing file aborts, rather than risk overwriting a file that
    // exists.
    return false;
  }

  // Follow the file's own line ends.
  size_t first_nl = content.find('\n');
  // The line ending is taken from the first line alone; an empty or LF-only file gets LF.
  std::string eol = first_nl != std::string::npos && first_nl > 0 && content[first_nl - 1] == '\r'
                        ? "\r\n"
                        : "\n";
  std::string_view name = Trim(key);
  std::string entry = std::string(name) + "=" + value;

  std::vector<Line> lines = SplitLines(content);
  Location loc = Locate(lines, Trim(section), name);
  std::string updated;
  if (loc.key >= 0) {
    const Line& line = lines[loc.key];
    // The offset of the line's text within content comes from the view's pointer, because the
    // first line's text starts after a byte-order mark.
    size_t text_begin = static_cast<size_t>(line.text.data() - content.data());
    // The whole text of the line, indentation included, is replaced; its line break stays as it
    // was.
    updated = content.substr(0, text_begin) + entry + content.substr(text_begin + line.text.size());
  } else if (loc.section >= 0) {
    // After the section's last non-blank line, so blank lines that part it
    // from the next section stay where they are.
    int after = loc.section;
    for (int i = loc.section + 1; i < loc.section_end; ++i) {
      if (!Trim(lines[i].text).empty()) after = i;
    }
    const Line& line = lines[after];
    // has_break is false only when that line ends the file without a break, which then needs one
    // before the entry; "[a]\nx=1\n\n[b]\n" plus y=2 gives "[a]\nx=1\ny=2\n\n[b]\n".
    bool has_break = line.end > line.begin && content[line.end - 1] == '\n';
    updated = content.substr(0, line.end) + (has_break ? "" : eol) + entry + eol +
              content.substr(line.end);
  } else {
    updated = content;
    // A new section goes at the end, after a line break if the last line lacks one.
    if (!updated.empty() && updated.back() != '\n') updated += eol;
    updated += "[" + std::string(Trim(section)) + "]" + eol + entry + eol;
  }
  return ReplaceFileAtomically(path, updated, mode);
}

}  // namespace velmora
