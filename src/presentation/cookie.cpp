// The login cookie.
#include "src/presentation/cookie.h"

#include "src/presentation/state.h"

namespace velto::presentation {

Result<platform::Cookie> login_cookie_for(const platform::Url& presentation,
                                          const LoginCookie& login) {
  // Dates before the year 1 would be accepted by the conversion but not by
  // the store: they are refused as out of range too.
  if (login.expires_at < kEarliestStorableExpiry || login.expires_at > kLatestExpiry) {
    return fail(kTimestampOutOfRange);
  }
  platform::Cookie cookie;
  cookie.name = login.name;
  cookie.value = login.value;
  cookie.domain = std::string(presentation.hostname());
  // g++ 12 reports a bogus -Wrestrict inside libstdc++'s string code here
  // (GCC bug 105329).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  cookie.path = "/";
#pragma GCC diagnostic pop
  cookie.expires_unix_seconds = login.expires_at;
  cookie.secure = presentation.scheme() == "https";
  cookie.http_only = true;
  return cookie;
}

platform::Task<Status> set_login_cookie(platform::App app, platform::Url presentation,
                                        LoginCookie login) {
  auto home = app.window_by_label(kHomeLabel);
  if (!home) co_return fail(kPresenterClosing);
  auto cookie = VELTO_CO_TRY(login_cookie_for(presentation, login));
  auto stored = app.set_webview_cookie(*home, std::move(cookie));
  co_return co_await std::move(stored);
}

}  // namespace velto::presentation
