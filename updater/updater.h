// Updater: everything the update window does, without the window. It reads
// the installed version, asks the update service for a newer one, and on the
// user's request downloads the package, stops the main program, unpacks the
// package and copies it over the program folder. All it shows goes through a
// ProgressView; the window forwards its clicks here.
//
// Thread safety: Initialize, CheckForUpdate and the click handlers run on the
// window thread; the install runs on one thread started through the Env.
// The accessors are meant for after WaitForInstall (tests). Ownership: the
// Env and the view must outlive the Updater; its destructor waits for the
// install thread.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/progress_view.h"
#include "platform/env.h"
#include "updater/unzip_package.h"
#include "updater/update_client.h"

namespace velmora {

struct UpdaterSettings {
  std::string program_folder;  // the folder of the installed programs, ending in "/"
  std::string temp_folder;     // where the package is downloaded and unpacked, ending in "/"
  // Base address of the update service as host[:port][/base], no scheme
  // unless "https://"; the check asks "<base>/velmora?v=<version>&t=<tick>".
  std::string update_service;
  UpdateClientOptions client;
  std::string socket_folder;  // the main program's instance sockets (app/instance_socket.h)
  // Where a new version can be fetched by hand: the partner site. Shown when
  // the program folder cannot be written.
  std::string download_page;
  int delayed_copy_seconds = 2;  // wait before the copy that runs after the updater ends
};

// The settings of this machine: the executable's folder, the temporary
// folder, the configured update service and download page, and the user's
// socket folder.
UpdaterSettings DefaultUpdaterSettings();

class Updater {
 public:
  Updater(Env& env, ProgressView& view, UpdaterSettings settings);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Reads the installed version ("ver" of section "Version" in the program
  // folder's "config.cfg", replaced by "ver=" of the command line) and, with
  // "auto=1", checks for an update at once. Returns false when the window
  // should close without being used: started automatically and the service
  // had nothing new. A check that failed (service unreachable, a reply that
  // cannot be read) keeps the window, so its tip is seen.
  bool Initialize(const std::string& command_line);

  // Asks the update service for a version newer than current_version().
  // Returns true and sets download_url() and release_text() when one exists;
  // every other outcome is shown in the tips text and returns false.
  bool CheckForUpdate();

  // "btn_start_update": disables the button for good, checks when no update
  // is known yet, and starts the install thread once one is.
  void OnStartUpdateClick();

  // "closebtn": when a package was unpacked completely, starts the delayed
  // copy of the unpacked tree over the program folder, so files that were in
  // use are replaced once the updater has ended.
  void OnCloseClick();

  // The install sequence (download, stop the main program, unpack, copy).
  // A program folder this user cannot write is refused before anything is
  // downloaded, with the download page in the log. Runs on the install
  // thread; tests may call it directly.
  void InstallThread();

  // Waits until the install thread, if any, has ended.
  void WaitForInstall();

  const std::string& current_version() const { return current_version_; }
  const std::string& download_url() const { return download_url_; }
  const std::string& release_text() const { return release_text_; }
  std::string unpack_folder() const;
  std::vector<UnzippedItem> unzipped_items() const;

 private:
  enum class CheckOutcome { kNewVersion, kNothingNew, kFailed };
  CheckOutcome Check();
  bool Unpack(const std::string& package_path);
  void CopyItems();

  Env& env_;
  ProgressView& view_;
  const UpdaterSettings settings_;
  std::string current_version_;
  std::string download_url_;
  std::string release_text_;
  std::thread install_thread_;

  mutable std::mutex mutex_;  // guards what the install thread writes
  std::string unpack_folder_;
  bool unpack_complete_ = false;
  std::vector<UnzippedItem> unzipped_items_;
};

}  // namespace velmora
