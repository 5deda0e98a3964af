// The sandbox's Karvo accounts and the affiliate sessions its OAuth service
// holds for them.
//
// Demo accounts are fixed (see DemoAccounts()); sessions start with the demo
// set and change through the session service (update), the OAuth redirect
// (create) and the control endpoint (revoke). Sessions live in memory: a
// restarted sandbox starts from the demo set again.
//
// Thread-safe: every member locks the book.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmora {

struct DemoAccount {
  int64_t user_id = 0;
  std::string mobile;
  std::string password;
  std::string nickname;
  int edition = 1;
  int data_mode = 1;
  std::string note;  // what the account is for, shown by --help
};

// An affiliate member known to the platform pages (its login and probes).
struct PlatformUser {
  std::string login_name;
  std::string password;
  std::string taobao_user_id;
  std::string nick;
  int64_t member_id = 0;
};

struct AffiliateSession {
  std::string session_key;
  std::string taobao_user_id;
  std::string taobao_user_nick;
  std::string session_expire_time;
  int64_t alimama_member_id = 0;
};

const std::vector<DemoAccount>& DemoAccounts();
const std::vector<PlatformUser>& PlatformUsers();
inline constexpr const char* kDemoPassword = "demo123";

class AccountBook {
 public:
  // seed makes the demo session keys differ between sandboxes.
  explicit AccountBook(uint64_t seed);

  std::optional<DemoAccount> FindByMobile(const std::string& mobile) const;
  std::optional<DemoAccount> FindById(int64_t user_id) const;

  std::optional<AffiliateSession> SessionOfUser(int64_t user_id) const;
  void StoreSession(int64_t user_id, const AffiliateSession& session);
  // Issues a new valid key for the platform user and stores it under user_id.
  AffiliateSession CreateSession(int64_t user_id, int64_t member_id, const PlatformUser& user,
                                 int64_t now);
  // The keys held for user_id stop being accepted by the order API (the
  // service keeps holding them, as a real one would until re-authorised).
  // Returns false when user_id holds no session.
  bool RevokeSession(int64_t user_id);

  // The member whose orders a key opens; nullopt for unknown or revoked keys.
  std::optional<int64_t> MemberOfKey(const std::string& session_key) const;

 private:
  std::string NewKey();

  mutable std::mutex mutex_;
  uint64_t seed_;
  uint64_t key_counter_ = 0;
  std::map<int64_t, AffiliateSession> sessions_;  // by user id
  std::map<std::string, int64_t> valid_keys_;     // key -> member id
};

}  // namespace velmora
