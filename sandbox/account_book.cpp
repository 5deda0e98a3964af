/*
 * Keeps the sandbox's fixed demo accounts and platform users in static tables. AccountBook holds
 * the per-user affiliate sessions and the keys the order API accepts, as two maps under one mutex.
 * Creating a session adds to both maps, revoking removes only the key, and storing touches only
 * the session map. Keys come from the seed mixed with a per-book counter.
 */
#include "sandbox/account_book.h"

#include <fmt/format.h>

#include "sandbox/random.h"
#include "sandbox/sandbox_clock.h"

namespace velmora {

const std::vector<DemoAccount>& DemoAccounts() {
  static const std::vector<DemoAccount> kAccounts = {
      {10001, "13800000001", kDemoPassword, "星河优选", 1, 1,
       "affiliate session already authorised (member 1001234567)"},
      {10002, "13800000002", kDemoPassword, "新手小店", 1, 1, "no affiliate session yet"},
      {10003, "13800000003", kDemoPassword, "共享团队", 2, 1,
       "no session of its own: shares 13800000001's session by mobile"},
      {10004, "13800000004", kDemoPassword, "清库测试", 1, 2,
       "authorised (member 1007654321); data_mode 2 clears the local orders"},
      {10005, "13800000005", kDemoPassword, "", 1, 1,
       "login reply with an empty nickname: the desktop program ends after its login window"},
  };
  return kAccounts;
}

const std::vector<PlatformUser>& PlatformUsers() {
  static const std::vector<PlatformUser> kUsers = {
      {"tb_xinghe", kDemoPassword, "2200123456789", "星河优选旗舰", 1001234567},
      {"tb_qingku", kDemoPassword, "2200987654321", "清库小助手", 1007654321},
      {"tb_newbie", kDemoPassword, "2200555000111", "新手推广员", 1005550111},
  };
  return kUsers;
}

AccountBook::AccountBook(uint64_t seed) : seed_(seed) {
  // Demo sessions were authorised a few days ago and last another month.
  const std::string expire = BeijingTimeText(SandboxClock().Now() + 30 * 86400);
  auto authorise = [&](int64_t user_id, const PlatformUser& user) {
    AffiliateSession session{NewKey(), user.taobao_user_id, user.nick, expire, user.member_id};
    valid_keys_[session.session_key] = user.member_id;
    sessions_[user_id] = session;
  };
  authorise(10001, PlatformUsers()[0]);
  authorise(10004, PlatformUsers()[1]);
}

std::string AccountBook::NewKey() {
  // The counter grows by one per call, so keys differ within a book; the text is "6100" and 36 hex
  // digits, 40 characters in all.
  SandboxRandom random(MixSeed(seed_, ++key_counter_));
  return fmt::format("6100{:016x}{:016x}{:04x}", random.Next(), random.Next(),
                     random.Next() & 0xffff);
}

std::optional<DemoAccount> AccountBook::FindByMobile(const std::string& mobile) const {
  // No lock is taken: the account table is a constant static, and the first match wins.
  for (const DemoAccount& account : DemoAccounts()) {
    if (account.mobile == mobile) return account;
  }
  return std::nullopt;
}

std::optional<DemoAccount> AccountBook::FindById(int64_t user_id) const {
  for (const DemoAccount& account : DemoAccounts()) {
    if (account.user_id == user_id) return account;
  }
  return std::nullopt;
}

std::optional<AffiliateSession> AccountBook::SessionOfUser(int64_t user_id) const {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(user_id);
  if (it == sessions_.end()) return std::nullopt;
  return it->second;
}

void AccountBook::StoreSession(int64_t user_id, const AffiliateSession& session) {
  std::lock_guard lock(mutex_);
  // Replaces only what SessionOfUser returns; valid_keys_ is left as it is, so MemberOfKey accepts
  // the stored key only if this book issued it and has not revoked it.
  sessions_[user_id] = session;
}

AffiliateSession AccountBook::CreateSession(int64_t user_id, int64_t member_id,
                                            const PlatformUser& user, int64_t now) {
  // NewKey runs under this lock, so two threads cannot bump key_counter_ at once.
  std::lock_guard lock(mutex_);
  AffiliateSession session{NewKey(), user.taobao_user_id, user.nick,
                           BeijingTimeText(now + 30 * 86400), member_id};
  valid_keys_[session.session_key] = member_id;
  sessions_[user_id] = session;
  return session;
}

bool AccountBook::RevokeSession(int64_t user_id) {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(user_id);
  if (it == sessions_.end()) return false;
  // The session stays in sessions_, so SessionOfUser still returns it, and a second revoke also
  // returns true.
  valid_keys_.erase(it->second.session_key);
  return true;
}

std::optional<int64_t> AccountBook::MemberOfKey(const std::string& session_key) const {
  std::lock_guard lock(mutex_);
  const auto it = valid_keys_.find(session_key);
  if (it == valid_keys_.end()) return std::nullopt;
  return it->second;
}

}  // namespace velmora
