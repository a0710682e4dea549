// The JSON records that the presentation session reads from outside: the
// ticket exchange's answer, the display a page describes in its link, and the
// saved display choice. Each is read strictly (see platform/json/record_reader.h):
// an object with its members (unknown ones skipped, a repeated one refused)
// or an array of its members' values in the order below, white space around
// it and nothing after it. Reading errors are short English texts meant for
// diagnosis; callers decide what the user sees.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace velto::presentation {

// The login cookie of an exchange answer: {"name", "value", "expiresAt"}, all
// required; "expiresAt" is a JSON integer (signed 64-bit Unix seconds, UTC).
struct LoginCookie {
  std::string name;
  std::string value;
  std::int64_t expires_at = 0;

  bool operator==(const LoginCookie&) const = default;
};

// The answer of POST "/api/presenter/exchange": {"url", "cookie"}, both required.
struct Exchange {
  std::string url;
  LoginCookie cookie;

  bool operator==(const Exchange&) const = default;
};

// A display as a presentation page describes it in "slideDisplay" or
// "notesDisplay": {"left", "top", "width", "height", "index", "count"}, all
// required. The geometry takes any JSON number; "index" and "count" must be
// non-negative JSON integers.
struct BrowserDisplay {
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;
  std::uint64_t index = 0;
  std::uint64_t count = 0;

  bool operator==(const BrowserDisplay&) const = default;
};

// The saved display choice of "displays.json": {"display", "notesDisplay"},
// each a string or null, each optional (missing reads as none).
struct DisplayPreferences {
  std::optional<std::string> display;        // the slides window's display id
  std::optional<std::string> notes_display;  // the presenter window's display id

  bool operator==(const DisplayPreferences&) const = default;
};

// Each reads one whole JSON text.
[[nodiscard]] Result<Exchange> read_exchange(std::string_view json_text);
[[nodiscard]] Result<BrowserDisplay> read_browser_display(std::string_view json_text);
[[nodiscard]] Result<DisplayPreferences> read_display_preferences_json(std::string_view json_text);

// How the records are named inside reading errors.
constexpr std::string_view describe_exchange() {
  return "struct Exchange";
}
constexpr std::string_view describe_login_cookie() {
  return "struct LoginCookie";
}
constexpr std::string_view describe_browser_display() {
  return "struct BrowserDisplay";
}
constexpr std::string_view describe_display_preferences() {
  return "struct DisplayPreferences";
}

}  // namespace velto::presentation
