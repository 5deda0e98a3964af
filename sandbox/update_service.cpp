// The update service ("/velmora?v=...&t=...") and the packages it points at.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <minizip/zip.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <unistd.h>

#include "sandbox/sandbox_impl.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// One member of an archive that WriteZip writes. An empty content still makes an entry, as
// logs/.keep shows below.
struct ZipEntry {
  std::string name;  // "/"-separated; a trailing "/" makes a folder entry
  std::string content;
};

// Writes a zip archive (deflated, UTF-8 names) to path.
bool WriteZip(const std::string& path, const std::vector<ZipEntry>& entries, std::string* error) {
  // APPEND_STATUS_CREATE creates the file anew, over the empty temporary file that BuildZipBytes
  // made at this path.
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr) {
    *error = "cannot create " + path;
    return false;
  }
  bool ok = true;
  for (const ZipEntry& entry : entries) {
    zip_fileinfo info = {};
    info.tmz_date = {0, 30, 9, 1, 11, 2026};  // 2026-12-01 09:30:00
    // A name ending in "/" becomes a directory entry: it is stored with method 0, has no data and
    // carries the directory attribute.
    const bool folder = !entry.name.empty() && entry.name.back() == '/';
    if (folder) info.external_fa = 0x10;  // MS-DOS directory attribute
    // Bit 11 of the entry's general purpose flags marks its name as UTF-8, so readers decode names
    // such as docs/更新说明.txt as UTF-8.
    constexpr unsigned long kUtf8Names = 1 << 11;
    // Negative window bits ask for raw deflate data with no zlib header, the form that zip entries
    // hold. An empty content skips the write call, and the entry is closed whatever was written.
    // The first failure stops the loop.
    if (zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                folder ? 0 : Z_DEFLATED, folder ? 0 : Z_DEFAULT_COMPRESSION, 0,
                                -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 20,
                                kUtf8Names, 0) != ZIP_OK ||
        (!entry.content.empty() &&
         zipWriteInFileInZip(zip, entry.content.data(),
                             static_cast<unsigned>(entry.content.size())) != ZIP_OK) ||
        zipCloseFileInZip(zip) != ZIP_OK) {
      ok = false;
      break;
    }
  }
  // The archive is closed even after a failed entry, so the handle is always released, and a
  // failed close counts as an error on its own.
  if (zipClose(zip, "velmora-sandbox update package") != ZIP_OK) ok = false;
  if (!ok) *error = "cannot write " + path;
  return ok;
}

// Builds the archive through a temporary file, because WriteZip writes only to a path, then
// returns the archive's bytes.
bool BuildZipBytes(const std::vector<ZipEntry>& entries, std::string* bytes, std::string* error) {
  std::string path = (fs::temp_directory_path() / "velmora-sandbox-zip-XXXXXX").string();
  // mkstemp replaces the trailing XXXXXX in place with a unique name and creates the file. That is
  // why path must be writable and must end in those six characters.
  const int fd = mkstemp(path.data());
  if (fd < 0) {
    *error = "cannot create a temporary file";
    return false;
  }
  // Only the name is needed, because WriteZip opens the file again by path.
  close(fd);
  const bool ok = WriteZip(path, entries, error);
  if (ok) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    *bytes = content.str();
  }
  // The temporary file is removed whether or not the write succeeded.
  std::remove(path.c_str());
  return ok;
}

// Compares dotted version texts number by number ("1.9" < "1.29").
int CompareVersions(const std::string& a, const std::string& b) {
  // Compares number by number. For "1.9" against "1.29", 1 equals 1 and then 9 < 29 gives -1. A
  // side that runs out reads as 0, so "1.0" equals "1". A missing or empty text reads as all zeros
  // and so ranks older than any version with a nonzero part. Non-digit parts also read as 0.
  std::istringstream sa(a), sb(b);
  while (sa.good() || sb.good()) {
    long na = 0, nb = 0;
    std::string part;
    if (std::getline(sa, part, '.')) na = std::strtol(part.c_str(), nullptr, 10);
    if (std::getline(sb, part, '.')) nb = std::strtol(part.c_str(), nullptr, 10);
    if (na != nb) return na < nb ? -1 : 1;
  }
  return 0;
}

}  // namespace

// Gives the name that the update reply links to, which is also the key its bytes are stored under
// in packages. Each kind embeds options.latest_version, so "1.2" gives "velmora-1.2.zip" for kZip.
// The upper-case kind serves the same archive under a name that differs only in case.
std::string Sandbox::Impl::PackageName(UpdatePackage kind) const {
  const std::string& v = options.latest_version;
  switch (kind) {
    case UpdatePackage::kZip:
      return fmt::format("velmora-{}.zip", v);
    case UpdatePackage::kUpperCaseZip:
      return fmt::format("VELMORA-{}.ZIP", v);
    case UpdatePackage::kNotZip:
      return fmt::format("velmora-{}-broken.zip", v);
    case UpdatePackage::kInstaller:
      return fmt::format("velmora-{}-setup.exe", v);
    case UpdatePackage::kHostile:
      return fmt::format("velmora-{}-hostile.zip", v);
  }
  return {};
}

bool Sandbox::Impl::BuildPackages(std::string* error) {
  const std::string& v = options.latest_version;
  // A well-formed package: two shell scripts, a folder entry, a file three folders deep, a
  // non-ASCII file name holding CRLF text, and an empty file.
  const std::vector<ZipEntry> good = {
      {"velmora", fmt::format("#!/bin/sh\necho velmora {} (sandbox package)\n", v)},
      {"velmora-update", fmt::format("#!/bin/sh\necho velmora-update {}\n", v)},
      {"skin/", ""},
      {"skin/frame_wnd.ui", "<ui version=\"4.0\"><class>CFrameWnd</class></ui>\n"},
      {"skin/images/logo.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
      {"lib/plugins/platforms/README.txt", "nested three folders deep\n"},
      {"docs/更新说明.txt", fmt::format("Karvo订单同步助手 {} 更新说明\r\n", v)},
      {"logs/.keep", ""},  // an empty file
  };
  // Every entry but the first names a path outside the folder the archive is unpacked into. The
  // entries do this with "..", through a subfolder, as an absolute path, with backslashes, or with
  // a drive letter.
  const std::vector<ZipEntry> hostile = {
      {"readme.txt", "this package tries to write outside the folder it is unpacked into\n"},
      {"../escaped.txt", "climbed one level\n"},
      {"skin/../../climbed-twice.txt", "climbed through a folder\n"},
      {"/tmp/velmora-absolute.txt", "absolute path\n"},
      {"..\\backslash-escaped.txt", "climbed with a backslash\n"},
      {"C:\\Windows\\evil.txt", "drive letter\n"},
  };
  std::map<std::string, std::string> built;
  std::string zip_bytes, hostile_bytes;
  // If either archive fails, error is already set by BuildZipBytes and the packages served so far
  // stay unchanged.
  if (!BuildZipBytes(good, &zip_bytes, error) || !BuildZipBytes(hostile, &hostile_bytes, error)) {
    return false;
  }
  built[PackageName(UpdatePackage::kZip)] = zip_bytes;
  built[PackageName(UpdatePackage::kUpperCaseZip)] = zip_bytes;
  // A .zip name whose bytes are plain text rather than an archive.
  built[PackageName(UpdatePackage::kNotZip)] = "This is not a zip archive.\r\n";
  built[PackageName(UpdatePackage::kInstaller)] =
      std::string("MZ\x90\0\x03\0\0\0 velmora installer stand-in\n", 34);
  built[PackageName(UpdatePackage::kHostile)] = hostile_bytes;

  // Without a data folder, only the built-in packages are served.
  if (!options.data_dir.empty()) {
    // Packages on disk win: a file put into the folder is served as it is.
    const fs::path folder = fs::path(options.data_dir) / "packages";
    std::error_code ec;
    // Passing ec keeps create_directories from throwing, and its result is not checked.
    fs::create_directories(folder, ec);
    for (const auto& [name, bytes] : built) {
      // An existing file keeps its content, so a package replaced by hand survives the next build.
      if (fs::exists(folder / name)) continue;
      std::ofstream out(folder / name, std::ios::binary);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      if (!out) {
        *error = fmt::format("cannot write {}", (folder / name).string());
        return false;
      }
    }
    // Each regular file in the folder, whether a built-in name or an added one, replaces or adds
    // an entry in built. A file dropped into the folder therefore becomes downloadable under its
    // own name. A folder that cannot be listed leaves built as it is.
    for (const auto& file : fs::directory_iterator(folder, ec)) {
      if (!file.is_regular_file()) continue;
      std::ifstream in(file.path(), std::ios::binary);
      std::ostringstream content;
      content << in.rdbuf();
      built[file.path().filename().string()] = content.str();
    }
  }
  // The whole table is swapped under mutex, which the package route also holds while reading it.
  std::lock_guard lock(mutex);
  packages = std::move(built);
  return true;
}

void Sandbox::Impl::AddUpdateRoutes(httplib::Server& server, SandboxHost host) {
  const std::string base = Rx(options.paths.update_service);

  Route(server, host, "GET", base,
        [this](const httplib::Request& req, httplib::Response& res, SandboxHost h) {
          // The client's version comes from "v"; "t" is not read here.
          const FormFields query = QueryFields(req);
          const std::string version = FormValue(query, "v").value_or("");
          SandboxFaults f;
          {
            // Copies faults under the lock, so the whole reply is built from one consistent
            // setting without holding the mutex.
            std::lock_guard lock(mutex);
            f = faults;
          }
          if (f.update_reply == UpdateReply::kNotJson) {
            res.set_content("<html><body>系统维护中，请稍后再试</body></html>\n",
                            "text/html;charset=utf-8");
            return;
          }
          // kUpToDate forces the up-to-date answer whatever the version. Otherwise a package is
          // offered only when the client's version compares lower than latest_version.
          const bool newer = f.update_reply != UpdateReply::kUpToDate &&
                             CompareVersions(version, options.latest_version) < 0;
          if (!newer) {
            SetJson(res, StatusJson(200, "当前版本已经是最新的了"));
            return;
          }
          // Status 201 in the JSON marks an update on offer, while 200 above says there is none.
          // This reply also carries the version and text fields.
          StatusReply reply(201);
          JsonWriter& w = reply.w;
          w.Key("version");
          w.String(options.latest_version.c_str());
          const std::string text = fmt::format(
              "Karvo订单同步助手 {} 更新内容：\r\n1、订单同步更稳定\r\n2、优化淘宝联盟授权流程",
              options.latest_version);
          w.Key("text");
          w.String(text.c_str());
          // kNoDownUrl gives an update reply with no downurl field.
          if (f.update_reply != UpdateReply::kNoDownUrl) {
            // The link points back at this server's own package route below. For example, it ends
            // in /packages/velmora-1.2-hostile.zip when the fault selects kHostile.
            const std::string url = Origin(req, h) + options.paths.update_service + "/packages/" +
                                    PackageName(f.update_package);
            w.Key("downurl");
            w.String(url.c_str());
          }
          SetJson(res, reply.Text());
        });

  // The captured name cannot contain "/". It is only looked up in the in-memory table and is never
  // used as a file path.
  Route(server, host, "GET", base + "/packages/([^/]+)",
        [this](const httplib::Request& req, httplib::Response& res, SandboxHost) {
          // The lock is held until the reply has its content, so BuildPackages cannot swap the
          // table during the lookup.
          std::lock_guard lock(mutex);
          const auto it = packages.find(req.matches[1].str());
          if (it == packages.end()) {
            res.status = 404;
            res.set_content("package not found\n", "text/plain");
            return;
          }
          res.set_content(it->second, "application/octet-stream");
        });
}

}  // namespace velmora
