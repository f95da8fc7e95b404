// Accounts and sessions shared by several endpoint groups.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/app.hpp"

namespace kelvox::backend {

bool valid_mobile(std::string_view mobile);
// The user of a live session token, or nullopt (unknown, revoked or expired).
std::optional<std::int64_t> session_user(App& app, std::string_view token);
// The personal record (`userInfo`) of a user.
Json personal_record(App& app, std::int64_t user_id);
// A stored media reference (relative path or absolute URL) as an address.
std::string media_address(const App& app, const Json& stored);

}  // namespace kelvox::backend
