#pragma once

#include <cstdint>
#include <string>

#include "net/api_result.h"

namespace velmora {

// Client of the Karvo OAuth service's affiliate session resource
// ("tb-session"). The service holds each account's affiliate session; these
// calls fetch it (for the signed-in account or for the account that shares its
// session), store a session under the signed-in account, and run one refresh
// pass. All block on the network and may run on any worker thread at once;
// they read and write the session fields of App() (see app/app_context.h).
//
// Result codes: 0 success ("获取授权成功" / "传授权成功"); 1 the service
// refused ("获取授权失败，" / "上传授权失败，" followed by its "msg"); 2 no
// reply ("无法连接API服务器"); 3 the reply is not a JSON object with an integer
// "status" ("解析数据错误"). `detail` is always empty.

// Queries the session of App().user_id; on code 0 writes the session key, the
// Taobao user id, nick, expiry and the affiliate member id into App().
ApiResult QuerySessionByUser();

// Queries the session of the account App().share_mobile; on code 0 writes the
// same fields as QuerySessionByUser.
ApiResult QuerySessionByMobile();

// Stores the given session under the signed-in account. App() is unchanged.
ApiResult UpdateSession(int64_t alimama_member_id, const std::string& session_key,
                        const std::string& taobao_user_id, const std::string& taobao_user_nick,
                        const std::string& session_expire_time);

// One refresh pass: notes the check time in App().session_check_tick, queries
// by mobile when App().share_mobile is set (else by user), and marks the
// session authorised (session_state 1) only when the service now holds a key
// different from the one held before; a by-mobile session is then also stored
// under the signed-in account. Otherwise a state of 0 becomes 2.
void RefreshSession();

}  // namespace velmora
