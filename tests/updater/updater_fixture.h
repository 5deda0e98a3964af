// The common stage of the updater tests against UpdateServer: a program and
// a temp folder in a private folder, a fake clock and a recording view.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/fake_env.h"
#include "support/recording_views.h"
#include "support/temp_dir.h"
#include "update_server.h"
#include "updater/updater.h"

namespace velmora {

class UpdaterFixture : public testing::Test {
 protected:
  UpdaterFixture() {
    std::filesystem::create_directories(dir_.File("program"));
    std::filesystem::create_directories(dir_.File("temp"));
  }

  UpdaterSettings Settings() {
    UpdaterSettings settings;
    settings.program_folder = dir_.File("program/");
    settings.temp_folder = dir_.File("temp/");
    settings.update_service = server_.ServiceAddress();
    settings.socket_folder = dir_.File("sockets/");
    settings.delayed_copy_seconds = 0;
    return settings;
  }

  TempDir dir_;
  UpdateServer server_;
  FakeEnv env_;
  RecordingProgressView view_;
};

}  // namespace velmora
