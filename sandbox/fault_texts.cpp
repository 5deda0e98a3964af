// Fault texts: the text form of SandboxFaults that --fault, the control
// endpoint and tests use, read and written back; and the order faults as the
// order API consumes them.
#include <cstdlib>
#include <sstream>

#include <fmt/format.h>

#include "sandbox/random.h"
#include "sandbox/sandbox_impl.h"

namespace velmora {
namespace {

// Pairs a fault token with the integer value of its enum. The same table serves parsing through
// FindNamed and printing through NameOf.
struct NamedValue {
  const char* name;
  int value;
};

constexpr NamedValue kOrderErrors[] = {
    {"none", static_cast<int>(OrderError::kNone)},
    {"invalid-session", static_cast<int>(OrderError::kInvalidSession)},
    {"flow-overload", static_cast<int>(OrderError::kFlowOverload)},
    {"access-limited", static_cast<int>(OrderError::kAccessLimited)},
    {"remote-error", static_cast<int>(OrderError::kRemoteError)},
};
constexpr NamedValue kUpdateReplies[] = {
    {"new", static_cast<int>(UpdateReply::kNewVersion)},
    {"current", static_cast<int>(UpdateReply::kUpToDate)},
    {"no-downurl", static_cast<int>(UpdateReply::kNoDownUrl)},
    {"not-json", static_cast<int>(UpdateReply::kNotJson)},
};
// "zip" and "ZIP" are separate entries because lookup compares names exactly, case included.
constexpr NamedValue kPackages[] = {
    {"zip", static_cast<int>(UpdatePackage::kZip)},
    {"ZIP", static_cast<int>(UpdatePackage::kUpperCaseZip)},
    {"not-zip", static_cast<int>(UpdatePackage::kNotZip)},
    {"installer", static_cast<int>(UpdatePackage::kInstaller)},
    {"hostile", static_cast<int>(UpdatePackage::kHostile)},
};
constexpr NamedValue kMemberPages[] = {
    {"ok", static_cast<int>(MemberPages::kNormal)},
    {"deny", static_cast<int>(MemberPages::kDenied)},
    {"limit", static_cast<int>(MemberPages::kLimited)},
    {"busy", static_cast<int>(MemberPages::kBusy)},
    {"no-member", static_cast<int>(MemberPages::kNoMemberId)},
    {"not-logged-in", static_cast<int>(MemberPages::kNotLoggedIn)},
};

// Linear search for an exact name. On a miss it returns false and leaves *value untouched.
template <size_t N>
bool FindNamed(const NamedValue (&table)[N], const std::string& name, int* value) {
  for (const NamedValue& entry : table) {
    if (name == entry.name) {
      *value = entry.value;
      return true;
    }
  }
  return false;
}

// Reverse lookup, where the first entry with that value wins. A value missing from the table
// prints as "?", which FindNamed would then reject.
template <size_t N>
const char* NameOf(const NamedValue (&table)[N], int value) {
  for (const NamedValue& entry : table) {
    if (entry.value == value) return entry.name;
  }
  return "?";
}

// An item with no "=" sets the flag. For example, "primary.down" gives true, "primary.down=off"
// gives false, and "primary.down=yes" or "primary.down=" is rejected.
bool ParseFlag(const std::string& value, bool has_value, bool* flag) {
  if (!has_value || value == "1" || value == "on") {
    *flag = true;
  } else if (value == "0" || value == "off") {
    *flag = false;
  } else {
    return false;
  }
  return true;
}

// Applies one KEY or KEY=VALUE item to *f. A dotted key is a per-host setting; any other key is
// global. Every rejection reports the whole item as an unknown fault.
bool ApplyOneFault(const std::string& item, SandboxFaults* f, std::string* error) {
  // Splits at the first '='. With no '=', substr(0, npos) takes the whole item as the key.
  const size_t eq = item.find('=');
  const std::string key = item.substr(0, eq);
  const bool has_value = eq != std::string::npos;
  const std::string value = has_value ? item.substr(eq + 1) : std::string();
  auto bad = [&] {
    *error = fmt::format("unknown fault \"{}\"", item);
    return false;
  };
  // Only a bare "clear" resets everything. "clear=1" has no dot and then matches no global key, so
  // it is rejected.
  if (key == "clear" && !has_value) {
    *f = SandboxFaults();
    return true;
  }
  const size_t dot = key.find('.');
  if (dot != std::string::npos) {
    const std::string host = key.substr(0, dot);
    const std::string what = key.substr(dot + 1);
    std::vector<HostFault*> targets;
    // "both" targets both hosts, and each setting is checked and applied to each target in turn.
    if (host == "primary" || host == "both") targets.push_back(&f->hosts[0]);
    if (host == "backup" || host == "both") targets.push_back(&f->hosts[1]);
    if (targets.empty()) return bad();
    for (HostFault* h : targets) {
      if (what == "down") {
        if (!ParseFlag(value, has_value, &h->down)) return bad();
      } else if (what == "close") {
        if (!ParseFlag(value, has_value, &h->close)) return bad();
      } else if (what == "up" && !has_value) {
        h->down = false;
        h->close = false;
      } else if (what == "ok" && !has_value) {
        *h = HostFault();
      } else if (what == "slow") {
        int64_t seconds = 0;
        // Needs an integer from 0 to 3600. "slow=0" is accepted and removes the delay, since
        // FaultsText prints slow only when it is above zero.
        if (!has_value || !ParseInt64(value, &seconds) || seconds < 0 || seconds > 3600) {
          return bad();
        }
        h->delay_seconds = static_cast<int>(seconds);
      } else if (what == "500") {
        if (!ParseFlag(value, has_value, &h->http_500)) return bad();
      } else if (what == "nonjson") {
        if (!ParseFlag(value, has_value, &h->non_json)) return bad();
      } else {
        return bad();
      }
    }
    return true;
  }
  // Every global key needs a value, so a bare "order" or "update" is rejected.
  if (!has_value) return bad();
  int named = 0;
  if (key == "order") {
    // The value has the form KIND[:N]. "order=flow-overload:3" sets flow-overload with count 3.
    // "order=invalid-session" leaves count at 0, which TakeOrderError never counts down.
    const size_t colon = value.find(':');
    int64_t count = 0;
    if (!FindNamed(kOrderErrors, value.substr(0, colon), &named)) return bad();
    if (colon != std::string::npos &&
        (!ParseInt64(value.substr(colon + 1), &count) || count < 0 || count > 1000000)) {
      return bad();
    }
    f->order_error = static_cast<OrderError>(named);
    f->order_error_count = static_cast<int>(count);
  } else if (key == "error-rate") {
    char* end = nullptr;
    const double rate = std::strtod(value.c_str(), &end);
    // strtod must consume the whole value, so "0.5x" is rejected. The negated range test also
    // rejects NaN, which fails both comparisons.
    if (value.empty() || *end != '\0' || !(rate >= 0 && rate <= 1)) return bad();
    f->error_rate = rate;
  } else if (key == "update" && FindNamed(kUpdateReplies, value, &named)) {
    f->update_reply = static_cast<UpdateReply>(named);
  } else if (key == "package" && FindNamed(kPackages, value, &named)) {
    f->update_package = static_cast<UpdatePackage>(named);
  } else if (key == "member" && FindNamed(kMemberPages, value, &named)) {
    f->member_pages = static_cast<MemberPages>(named);
  } else {
    return bad();
  }
  return true;
}

}  // namespace

// Items apply in order to a copy, which is written back only if all of them succeed and at least
// one was given. Later items override earlier ones: "clear primary.down" leaves primary down,
// while "primary.down clear" leaves no faults.
bool ApplyFaultSpec(const std::string& spec, SandboxFaults* faults, std::string* error) {
  SandboxFaults changed = *faults;
  std::string item;
  std::istringstream in(spec);
  std::string word;
  bool any = false;
  // Splits on whitespace and then on commas, so "primary.down,order=none  backup.close" gives
  // three items. Empty pieces such as the one between ",," are skipped.
  while (in >> word) {
    // Items may also be separated by commas.
    std::stringstream parts(word);
    while (std::getline(parts, item, ',')) {
      if (item.empty()) continue;
      if (!ApplyOneFault(item, &changed, error)) return false;
      any = true;
    }
  }
  // A spec that is empty or holds only blanks and commas is an error, not a no-op.
  if (!any) {
    *error = "no fault given";
    return false;
  }
  *faults = changed;
  return true;
}

const char* FaultSpecHelp() {
  return "  HOST.down | HOST.up           refuse connections / listen again (HOST: primary,\n"
         "                                backup or both)\n"
         "  HOST.close                    accept connections and close them unanswered\n"
         "  HOST.slow=N                   answer after N seconds\n"
         "  HOST.500 | HOST.nonjson       answer HTTP 500 / an HTML page instead of JSON\n"
         "  HOST.ok                       clear the faults of HOST\n"
         "  order=KIND[:N]                order results answer an error_response, for the\n"
         "                                next N results (0 or none: until cleared); KIND:\n"
         "                                invalid-session, flow-overload, access-limited,\n"
         "                                remote-error, none\n"
         "  error-rate=R                  share R (0..1) of order results and uploads fail\n"
         "  update=new|current|no-downurl|not-json    update service reply\n"
         "  package=zip|ZIP|not-zip|installer|hostile update package served\n"
         "  member=ok|deny|limit|busy|no-member|not-logged-in   affiliate member pages\n"
         "  clear                         no faults at all\n"
         "  Several may be given at once, separated by blanks or commas, e.g.\n"
         "  \"primary.down order=flow-overload:3\".\n";
}

// Host tokens appear only for faults that are set, while all six global settings always appear.
// Host tokens only ever switch faults on, so applying this text to a fault set that already has
// host faults does not switch those off.
std::string FaultsText(const SandboxFaults& f) {
  std::string text;
  const char* names[2] = {"primary", "backup"};
  for (int h = 0; h < 2; ++h) {
    const HostFault& hf = f.hosts[h];
    if (hf.down) text += fmt::format("{}.down ", names[h]);
    if (hf.close) text += fmt::format("{}.close ", names[h]);
    if (hf.delay_seconds > 0) text += fmt::format("{}.slow={} ", names[h], hf.delay_seconds);
    if (hf.http_500) text += fmt::format("{}.500 ", names[h]);
    if (hf.non_json) text += fmt::format("{}.nonjson ", names[h]);
  }
  text += fmt::format("order={}:{} error-rate={} update={} package={} member={}",
                      NameOf(kOrderErrors, static_cast<int>(f.order_error)), f.order_error_count,
                      f.error_rate, NameOf(kUpdateReplies, static_cast<int>(f.update_reply)),
                      NameOf(kPackages, static_cast<int>(f.update_package)),
                      NameOf(kMemberPages, static_cast<int>(f.member_pages)));
  return text;
}

// Under the mutex, returns the current order fault and uses up one of its count. With count 3, the
// first three calls return the kind; the third drops the count to 0 and sets kNone, so the fourth
// returns kNone. A count of 0 keeps the kind until it is changed.
OrderError Sandbox::Impl::TakeOrderError() {
  std::lock_guard lock(mutex);
  const OrderError error = faults.order_error;
  if (error != OrderError::kNone && faults.order_error_count > 0 &&
      --faults.order_error_count == 0) {
    faults.order_error = OrderError::kNone;
  }
  return error;
}

bool Sandbox::Impl::RollError() {
  std::lock_guard lock(mutex);
  if (faults.error_rate <= 0) return false;
  // Each roll increments error_rolls, so every call draws a new value from a sequence fixed by
  // options.seed. A rate of zero returns before incrementing, so no draw is spent.
  return SandboxRandom(MixSeed(options.seed ^ 0xE4404, ++error_rolls)).Unit() < faults.error_rate;
}

}  // namespace velmora
