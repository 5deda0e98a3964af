/*
 * Wraps one Sandbox for a single test. The constructor starts it in a private TempDir, renders the
 * services text from the two host addresses, then writes that text and reads it back with the
 * client's reader. The destructor stops the sandbox before members are destroyed, so the folder is
 * removed last. The other members forward to the sandbox: they filter its recorded requests, apply
 * fault texts and move its clock. Problems are reported with ADD_FAILURE instead of exceptions.
 */
#include "support/sandbox_fixture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmora {

SandboxOptions SandboxFixture::DefaultOptions() {
  SandboxOptions options;
  options.port = 0;
  options.backup_port = 0;
  options.seed = 1;
  options.daily_lines = 3000;
  return options;
}

SandboxFixture::SandboxFixture(SandboxOptions options) {
  // Without a given data_dir the sandbox keeps its data in the fixture's own folder, so the data
  // goes away with the TempDir.
  if (options.data_dir.empty()) options.data_dir = folder_.File("sandbox");
  sandbox_ = std::make_unique<Sandbox>(options);
  std::string error;
  // A failed start is only recorded, and construction goes on, so the services file is still
  // written.
  if (!sandbox_->Start(&error)) {
    ADD_FAILURE() << "sandbox did not start: " << error;
  }
  // The text is kept so that WriteServicesFile can write identical copies later; endpoints_ is
  // filled by reading the written file back.
  services_text_ = ServicesFileText(PrimaryHost(), BackupHost(), options);
  services_file_ = WriteServicesFile(folder_.path());
  endpoints_ = ReadServicesFile(services_file_);
}

SandboxFixture::~SandboxFixture() { sandbox_->Stop(); }

std::string SandboxFixture::PrimaryHost() const {
  return sandbox_->HostAddress(SandboxHost::kPrimary);
}

std::string SandboxFixture::BackupHost() const {
  return sandbox_->HostAddress(SandboxHost::kBackup);
}

std::string SandboxFixture::WriteServicesFile(const std::string& folder) const {
  const std::string path = folder + "services.cfg";
  if (!WriteFileBytes(path, services_text_)) ADD_FAILURE() << "cannot write " << path;
  return path;
}

std::vector<RecordedRequest> SandboxFixture::Requests(std::string_view path_part) const {
  std::vector<RecordedRequest> all = sandbox_->Requests();
  std::vector<RecordedRequest> matching;
  for (RecordedRequest& r : all) {
    // This is a plain substring test on the path with its query; the default empty path_part
    // matches every request.
    if (r.path.find(path_part) != std::string::npos) matching.push_back(std::move(r));
  }
  return matching;
}

uint64_t SandboxFixture::LastSeq() const {
  const std::vector<RecordedRequest> all = sandbox_->Requests();
  // Gives 0 when nothing has been recorded yet.
  return all.empty() ? 0 : all.back().seq;
}

void SandboxFixture::Fault(const std::string& spec) {
  // The spec is applied to a copy of the current faults and the result is set as a whole; if the
  // spec does not parse, SetFaults is skipped.
  SandboxFaults faults = sandbox_->faults();
  std::string error;
  if (!ApplyFaultSpec(spec, &faults, &error) || !sandbox_->SetFaults(faults, &error)) {
    ADD_FAILURE() << "sandbox fault \"" << spec << "\": " << error;
  }
}

void SandboxFixture::SetClock(const std::string& beijing_time) {
  int64_t unix_seconds = 0;
  if (!ParseBeijingTime(beijing_time, &unix_seconds)) {
    ADD_FAILURE() << "not a time text: " << beijing_time;
    return;
  }
  sandbox_->clock().Set(unix_seconds);
}

void SandboxFixture::FollowClock(Env& env) {
  // The lambda holds env by reference, so env has to stay alive while the clock follows it.
  sandbox_->clock().Follow([&env] { return env.UnixTime(); });
}

void SandboxFixture::AdvanceClock(int64_t seconds) { sandbox_->clock().Advance(seconds); }

std::string SandboxFixture::Now() const { return BeijingTimeText(sandbox_->clock().Now()); }

std::vector<PartnerLine> SandboxFixture::PartnerLines(int64_t user_id) const {
  return sandbox_->partner().Latest(user_id);
}

}  // namespace velmora
