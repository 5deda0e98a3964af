/*
 * Runs the updater's work: it reads the installed version, asks the update service whether a newer
 * package exists, and on the user's click starts a thread that downloads the package, closes the
 * main program, unpacks the package into a fresh temporary folder and copies each unpacked entry
 * over the program folder. Check stores the download URL and release text that OnStartUpdateClick
 * and InstallThread then use. The install thread publishes the unpack folder, the unzipped entries
 * and whether unpacking succeeded under mutex_, and OnCloseClick reads them there to schedule the
 * delayed copy. User-facing messages go through the ProgressView.
 */
#include "updater/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/printf.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "app/services.h"
#include "common/diagnostics.h"
#include "common/json.h"
#include "common/text.h"
#include "platform/folders.h"
#include "platform/ini_file.h"
#include "updater/command_line.h"
#include "updater/delayed_command.h"
#include "updater/main_program.h"

namespace velmora {

namespace {

constexpr uint32_t kSuccessColor = 0x37BA0C;
// Passed unchanged to DownloadFile together with the view.
constexpr int kDownloadStep = 5;
// Wait after closing the main program, before the package is unpacked or copied.
constexpr uint32_t kPauseAfterCloseMs = 5000;

// Replaces target by a copy of source. The copy is written beside the
// target and renamed over it, so a running program keeps its old file and
// nobody ever sees half a file.
bool CopyFileOver(const std::string& source, const std::string& target, std::string* error) {
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    *error = std::strerror(errno);
    return false;
  }
  struct stat info;
  fstat(in, &info);
  // Keeps only the rwx bits. Type, setuid, setgid and sticky bits are dropped.
  mode_t mode = info.st_mode & 0777;
  // Packages made on Windows carry no permission bits: a program that was
  // executable before stays executable.
  struct stat old_info;
  // Example: a source of 0644 over an existing 0755 target gives 0644 | 0111 = 0755.
  if (stat(target.c_str(), &old_info) == 0) mode |= old_info.st_mode & 0111;
  std::string temp = target + ".velmora-XXXXXX";
  // mkstemp fills in the six X characters and creates the file exclusively. The file sits in the
  // target's own folder, so the rename below replaces the target in one step on the same
  // filesystem.
  int out = mkstemp(temp.data());
  if (out < 0) {
    *error = std::strerror(errno);
    close(in);
    return false;
  }
  bool ok = fchmod(out, mode) == 0;
  char buffer[64 * 1024];
  while (ok) {
    ssize_t got = read(in, buffer, sizeof buffer);
    // An interrupted read is retried rather than treated as an error.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // A read of zero bytes is end of file and counts as success. A negative read fails the copy.
      ok = got == 0;
      break;
    }
    // Partial writes continue from done until the whole chunk is written. A write of zero bytes
    // counts as a failure.
    for (ssize_t done = 0; ok && done < got;) {
      ssize_t put = write(out, buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      ok = put > 0;
      if (ok) done += put;
    }
  }
  if (!ok) *error = std::strerror(errno);
  close(in);
  // A close error is reported only when nothing failed earlier, so the first error text is kept.
  if (close(out) != 0 && ok) {
    ok = false;
    *error = std::strerror(errno);
  }
  if (ok && rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    *error = std::strerror(errno);
  }
  // On any failure the temporary file is removed and the target is left untouched.
  if (!ok) unlink(temp.c_str());
  return ok;
}

std::string LowerAscii(std::string text) {
  // The cast to unsigned char keeps bytes above 127 valid input for tolower.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

UpdaterSettings DefaultUpdaterSettings() {
  UpdaterSettings settings;
  // An unresolved program folder stays empty: with a slash added it would
  // read as "/", and the install would copy over the root folder.
  const std::string exe_folder = ExecutableFolder();
  if (!exe_folder.empty()) settings.program_folder = WithSlash(exe_folder);
  settings.temp_folder = WithSlash(TempFolder());
  ServiceEndpoints endpoints = LoadServiceEndpoints(UserDataFolder(), ExecutableFolder());
  settings.update_service = endpoints.update_service;
  settings.download_page = endpoints.partner_site;
  settings.client.tls_verify = endpoints.tls_verify;
  settings.socket_folder = InstanceSocketFolder();
  return settings;
}

Updater::Updater(Env& env, ProgressView& view, UpdaterSettings settings)
    : env_(env), view_(view), settings_(std::move(settings)) {}

Updater::~Updater() { WaitForInstall(); }

bool Updater::Initialize(const std::string& command_line) {
  // An empty version is used when config.cfg has no such value.
  current_version_ = ReadIniValue(settings_.program_folder + "config.cfg", "Version", "ver", "");
  std::string version = CommandLineValue(command_line, "ver");
  if (!version.empty()) current_version_ = version;
  // Check maps service statuses other than 200 and 201 to kNothingNew, so an automatic start
  // closes silently on those statuses too.
  if (CommandLineValue(command_line, "auto") == "1") return Check() != CheckOutcome::kNothingNew;
  return true;
}

bool Updater::CheckForUpdate() { return Check() == CheckOutcome::kNewVersion; }

Updater::CheckOutcome Updater::Check() {
  view_.SetTipsText("正在检测是否有更新版本...");
  // Example: version "1.2" and tick 99 give "<base>/velmora?v=1.2&t=99". The tick makes each
  // request address differ.
  std::string url = fmt::sprintf("%s/velmora?v=%s&t=%ld", settings_.update_service,
                                 current_version_, static_cast<long>(env_.TickCount()));
  DebugOutput(fmt::sprintf("CheckUpdate-url:%s\n", url));

  UpdateResponse response;
  if (!UpdateHttpGet(url, "", "", settings_.client, &response)) {
    view_.SetTipsText("网络错误，无法连接Karvo服务器，请稍候再试！");
    return CheckOutcome::kFailed;
  }
  DebugOutput("CheckUpdate:" + LogExcerpt(response.body_ansi));

  rapidjson::Document doc;
  ParseJson(doc, response.body_ansi, true);
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("status") ||
      !doc["status"].IsInt()) {
    view_.SetTipsText("网络错误，查询更新返回Json数据异常，请稍候再试！");
    return CheckOutcome::kFailed;
  }
  int status = doc["status"].GetInt();
  if (status == 200) {
    view_.SetTipsText("当前版本已经是最新的了！");
    view_.AppendLog("当前版本已经是最新的了！");
    return CheckOutcome::kNothingNew;
  }
  // Statuses other than 200 and 201 leave the tips text unchanged.
  if (status != 201) return CheckOutcome::kNothingNew;
  if (!doc.HasMember("text") || !doc.HasMember("downurl")) {
    view_.SetTipsText("服务器返回数据未包含任何更新信息，请稍候再试！");
    return CheckOutcome::kFailed;
  }
  // Both members are read only after their presence is checked. JsonText supplies "" as the
  // fallback.
  release_text_ = JsonText(doc, "text", "");
  download_url_ = JsonText(doc, "downurl", "");
  view_.AppendLog(release_text_);
  view_.SetTipsText("发现新版本，请更新！");
  view_.SetButtonText("立即更新");
  return CheckOutcome::kNewVersion;
}

void Updater::OnStartUpdateClick() {
  view_.SetButtonEnabled(false);
  // While an install thread exists, further clicks do nothing beyond disabling the button.
  if (install_thread_.joinable()) return;
  if (download_url_.empty()) CheckForUpdate();
  // The lambda captures this. The destructor joins the thread, so the object outlives it.
  if (!download_url_.empty()) install_thread_ = env_.StartThread([this] { InstallThread(); });
}

void Updater::OnCloseClick() {
  std::string unpack_folder;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A package that did not unpack completely must never reach the program
    // folder, not even through the copy after the updater has ended.
    if (!unpack_complete_ || settings_.program_folder.empty()) return;
    // The folder is copied under the lock so the delayed command is started without holding
    // mutex_.
    unpack_folder = unpack_folder_;
  }
  // A failure here is only written to the debug output. The user sees no tip.
  if (!DelayedCommand(DelayedCopyCommand(unpack_folder, settings_.program_folder),
                      settings_.delayed_copy_seconds)) {
    DebugOutput("OnCloseClick: the delayed copy did not start\n");
  }
}

void Updater::WaitForInstall() {
  if (install_thread_.joinable()) env_.JoinThread(install_thread_);
}

std::string Updater::unpack_folder() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unpack_folder_;
}

std::vector<UnzippedItem> Updater::unzipped_items() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unzipped_items_;
}

void Updater::InstallThread() {
  if (settings_.program_folder.empty()) {
    view_.SetTipsText("找不到程序目录，无法更新");
    return;
  }
  // A folder installed for the whole system is updated by its package
  // manager; finding that out after the download, or half-way through the
  // copy, would leave the user with nothing or with a mixed installation.
  if (faccessat(AT_FDCWD, settings_.program_folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    const std::string reason = std::strerror(errno);
    view_.SetTipsText("程序目录没有写入权限，请到官网下载新版本");
    view_.AppendLog(fmt::sprintf("程序目录 %s 没有写入权限（%s），无法自动更新。",
                                 settings_.program_folder, reason));
    view_.AppendLog("请到官网下载新版本：" + settings_.download_page);
    return;
  }
  view_.SetTipsText("正在下载新版本文件...");
  // Example: a URL ending in "/files/pkg.zip" gives "pkg.zip". A URL without a slash is used whole
  // as the name.
  size_t slash = download_url_.rfind('/');
  std::string file_name =
      slash == std::string::npos ? download_url_ : download_url_.substr(slash + 1);
  std::string package_path = settings_.temp_folder + file_name;
  if (!DownloadFile(download_url_, package_path, kDownloadStep, view_, settings_.client)) {
    view_.SetTipsText("下载更新文件失败");
    return;
  }

  view_.SetTipsText("正在更新，请稍等...");
  CloseMainProgram(env_, settings_.program_folder, settings_.socket_folder);
  // The fixed pause gives the main program time to exit before its files are replaced.
  env_.Sleep(kPauseAfterCloseMs);

  size_t dot = package_path.rfind('.');
  // Example: "pkg.ZIP" gives ".zip". A path with no dot gives an empty extension and goes to the
  // installer.
  std::string extension = dot == std::string::npos ? "" : LowerAscii(package_path.substr(dot));
  if (extension != ".zip") {
    view_.SetTipsText("准备打开更新程序");
    // The package is handed to the view to open. Nothing is unpacked, so unpack_complete_ stays
    // false and closing schedules no copy.
    view_.OpenInstaller(package_path);
    return;
  }

  if (!Unpack(package_path)) return;
  CopyItems();

  view_.SetButtonText("更新成功！");
  view_.SetTipsColor(kSuccessColor);
  view_.SetTipsText("已经更新完成！请关闭本窗口，重新打开Karvo订单同步助手！");
  view_.AppendLog("\r\n更新完成，请关闭本窗口，重新打开Karvo订单同步助手！");
}

bool Updater::Unpack(const std::string& package_path) {
  // The temporary folder is shared with other users: the unpack folder must
  // be one this run made, never one that was already there.
  std::string folder;
  // Example: tick 123456 starts at 3456. If "UpZip_Update_3456/" exists, 3457 is tried next, and
  // after 9999 the count wraps to 0.
  uint32_t number = env_.TickCount() % 10000;
  for (int attempt = 0; attempt < 10000; ++attempt, number = (number + 1) % 10000) {
    std::string candidate =
        fmt::sprintf("%sUpZip_Update_%ld/", settings_.temp_folder, static_cast<long>(number));
    // Mode 0700 keeps the new folder private to this user. Success of mkdir proves this run
    // created it.
    if (mkdir(candidate.c_str(), 0700) == 0) {
      folder = candidate;
      break;
    }
    // Any error other than "already exists" stops the search, leaving folder empty.
    if (errno != EEXIST) break;
  }
  if (folder.empty()) {
    view_.SetTipsText(fmt::sprintf("解压更新包错误：%s", FormatZipMessage(kZipNoFile)));
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The folder is published before unzipping, so the accessors can report it even if unzipping
    // fails.
    unpack_folder_ = folder;
  }
  view_.SetTipsText("准备解压更新包");
  view_.AppendLog("解压：" + package_path);
  view_.AppendLog("到：" + folder);

  std::vector<UnzippedItem> items;
  uint32_t result = UnzipPackage(package_path, folder, "", &items);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Entries are stored even on failure, but unpack_complete_ is true only for kZipOk.
    // OnCloseClick depends on that flag.
    unzipped_items_ = items;
    unpack_complete_ = result == kZipOk;
  }
  if (result != kZipOk) {
    view_.SetTipsText("解压更新包错误：" + (result == kZipOpenFailed
                                                ? std::string("打开ZIP文件错误")
                                                : FormatZipMessage(result)));
    return false;
  }
  return true;
}

void Updater::CopyItems() {
  // Snapshots taken through the locking accessors, so the loop below works on copies.
  std::vector<UnzippedItem> items = unzipped_items();
  int unpacked = 0;
  for (const UnzippedItem& item : items) unpacked += item.unpacked ? 1 : 0;
  view_.AppendLog(fmt::sprintf("从更新包中解压出文件%d个", unpacked));
  view_.AppendLog("准备复制文件：");

  const std::string unpack_folder = this->unpack_folder();
  for (const UnzippedItem& item : items) {
    // Entries that were not unpacked are only logged, with their status.
    if (!item.unpacked) {
      view_.AppendLog(fmt::sprintf("%s %s", item.path, item.status));
      continue;
    }
    std::string relative = SafeItemPath(item.path);
    std::string source = unpack_folder + relative;
    struct stat info;
    // lstat checks the entry itself without following a symbolic link.
    if (lstat(source.c_str(), &info) != 0) {
      view_.AppendLog(fmt::sprintf("%s 文件不存在", item.path));
      continue;
    }
    view_.AppendLog(fmt::sprintf("%s %s", item.path, item.status));
    std::string target = settings_.program_folder + relative;
    // Folder entries only create the matching folder in the program folder. There is nothing to
    // copy for them.
    if (item.is_folder) {
      if (!CreateFolders(target)) {
        view_.AppendLog(fmt::sprintf("创建文件夹失败：%s", target));
      }
      continue;
    }
    size_t slash = target.rfind('/');
    std::string error;
    // The parent folders are created first. If that fails, the error text is taken from errno and
    // the copy is skipped.
    bool copied = CreateFolders(target.substr(0, slash));
    if (!copied) {
      error = std::strerror(errno);
    } else {
      copied = CopyFileOver(source, target, &error);
    }
    // The copy line is logged for every file, whether it succeeded or not. A failure adds its
    // reason on the next line.
    view_.AppendLog(fmt::sprintf("复制%s\n到 %s", source, target));
    if (!copied) view_.AppendLog(fmt::sprintf("复制失败：%s", error));
  }
}

}  // namespace velmora
