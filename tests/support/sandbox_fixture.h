// velmora-sandbox started in-process for one test.
//
// The constructor starts both hosts on free loopback ports, with the partner
// database and packages in a private temporary folder, and writes a services
// file (services_file()) whose [services] section points every client at this
// sandbox. Point a client at it with ScopedEnvVar("VELMORA_SERVICES",
// sandbox.services_file()) or by copying the file into a data folder
// (WriteServicesFile). The destructor stops the sandbox and removes the folder.
//
//   SandboxFixture sandbox;
//   sandbox.Fault("primary.down");                 // see FaultSpecHelp()
//   ... run the client ...
//   EXPECT_EQ(sandbox.Requests("/upload").size(), 2u);
//   EXPECT_EQ(sandbox.PartnerLines(kAuthorisedUser.user_id).size(), 40u);
//
// Order times are Beijing time, which the tests' TZ=Asia/Shanghai makes the
// local time. The sandbox clock is the machine's clock unless SetClock or
// AdvanceClock moves it; a test running a FakeEnv calls FollowClock(env) so
// the sandbox ages its orders with the client's virtual time. The order API
// refuses start times more than 90 days before the sandbox clock, and lists
// only lines created by its "now".
//
// A failure to start, or a fault text the sandbox does not understand, is
// reported as a gtest failure. Members may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/services.h"
#include "platform/env.h"
#include "sandbox/sandbox.h"
#include "support/temp_dir.h"

namespace velmora {

// The demo accounts of the sandbox (password kDemoPassword for all).
struct SandboxAccount {
  const char* mobile;
  int64_t user_id;
};
// Has an authorised affiliate session (member 1001234567).
inline constexpr SandboxAccount kAuthorisedUser{"13800000001", 10001};
// Has no affiliate session.
inline constexpr SandboxAccount kUnauthorisedUser{"13800000002", 10002};
// Has no session of its own; shares kAuthorisedUser's by mobile.
inline constexpr SandboxAccount kSharingUser{"13800000003", 10003};
// Authorised (member 1007654321), login reply says data_mode 2.
inline constexpr SandboxAccount kClearingUser{"13800000004", 10004};
// Its login reply carries an empty nickname.
inline constexpr SandboxAccount kNamelessUser{"13800000005", 10005};

class SandboxFixture {
 public:
  // Free ports, seed 1, 3000 lines a day, no faults, a private data folder.
  // A test that gives its own data_dir may put update packages into its
  // "packages" folder before the start; they are served as they are.
  static SandboxOptions DefaultOptions();

  explicit SandboxFixture(SandboxOptions options = DefaultOptions());
  ~SandboxFixture();
  SandboxFixture(const SandboxFixture&) = delete;
  SandboxFixture& operator=(const SandboxFixture&) = delete;

  Sandbox& sandbox() { return *sandbox_; }
  // "127.0.0.1:<port>" of each host.
  std::string PrimaryHost() const;
  std::string BackupHost() const;

  // The services the file names, as a client reads them.
  const ServiceEndpoints& endpoints() const { return endpoints_; }
  // The services file written at start (an absolute path).
  const std::string& services_file() const { return services_file_; }
  // Writes the same file as folder + "services.cfg" (folder ends with '/');
  // returns its path.
  std::string WriteServicesFile(const std::string& folder) const;

  // Recorded requests whose path (with query) contains path_part, in order.
  std::vector<RecordedRequest> Requests(std::string_view path_part = {}) const;
  // Sequence number of the latest request; pass it to Requests-after calls
  // on sandbox() to look only at what follows.
  uint64_t LastSeq() const;

  // Applies fault texts (e.g. "backup.down order=flow-overload:1").
  void Fault(const std::string& spec);
  void ClearFaults() { Fault("clear"); }

  // Beijing time text "YYYY-MM-DD HH:MM:SS".
  void SetClock(const std::string& beijing_time);
  // The sandbox reads env.UnixTime() from now on (env must outlive it).
  void FollowClock(Env& env);
  void AdvanceClock(int64_t seconds);
  std::string Now() const;

  // The latest version of every line the partner system holds for a user.
  std::vector<PartnerLine> PartnerLines(int64_t user_id) const;

 private:
  TempDir folder_;
  std::unique_ptr<Sandbox> sandbox_;
  std::string services_text_;
  std::string services_file_;
  ServiceEndpoints endpoints_;
};

}  // namespace velmora
