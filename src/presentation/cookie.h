// The login cookie of an exchange, planted in the cookie store that every web
// view of the application shares, so that the presentation windows open
// signed in. Its value is a secret: it never reaches a message or a stream.
#pragma once

#include <cstdint>

#include "platform/base/result.h"
#include "platform/runtime/task.h"
#include "platform/shell/app.h"
#include "platform/url/url.h"
#include "src/presentation/records.h"

namespace velto::presentation {

inline constexpr const char* kTimestampOutOfRange = "timestamp was not in range";
// The first second of the year -9999 and the last of the year 9999 (UTC).
inline constexpr std::int64_t kEarliestExpiry = -377705116800;
inline constexpr std::int64_t kLatestExpiry = 253402300799;
// The first second of the year 1: the cookie store takes nothing earlier.
inline constexpr std::int64_t kEarliestStorableExpiry = -62135596800;

// The cookie as it goes into the store: for the presentation's host only,
// path "/", Secure for https, HttpOnly, expiring at `login.expires_at`.
[[nodiscard]] Result<platform::Cookie> login_cookie_for(const platform::Url& presentation,
                                                        const LoginCookie& login);

// Puts the cookie into the store through the "home" window's web view and
// waits for the store (the task waits, not its worker). Fails with
// "Presenter is closing" without "home".
platform::Task<Status> set_login_cookie(platform::App app, platform::Url presentation,
                                        LoginCookie login);

}  // namespace velto::presentation
