// Declarations of the presentation session's JSON records and their readers.
#include "src/presentation/records.h"

#include "platform/json/record_reader.h"

namespace velto::presentation {

constexpr platform::JsonField<LoginCookie> kLoginCookieFields[] = {
    platform::json_required<&LoginCookie::name>("name"),
    platform::json_required<&LoginCookie::value>("value"),
    platform::json_required<&LoginCookie::expires_at>("expiresAt"),
};
constexpr platform::JsonRecord<LoginCookie> json_record(std::type_identity<LoginCookie>) {
  return {describe_login_cookie(), kLoginCookieFields};
}

constexpr platform::JsonField<Exchange> kExchangeFields[] = {
    platform::json_required<&Exchange::url>("url"),
    platform::json_required<&Exchange::cookie>("cookie"),
};
constexpr platform::JsonRecord<Exchange> json_record(std::type_identity<Exchange>) {
  return {describe_exchange(), kExchangeFields};
}

constexpr platform::JsonField<BrowserDisplay> kBrowserDisplayFields[] = {
    platform::json_required<&BrowserDisplay::left>("left"),
    platform::json_required<&BrowserDisplay::top>("top"),
    platform::json_required<&BrowserDisplay::width>("width"),
    platform::json_required<&BrowserDisplay::height>("height"),
    platform::json_required<&BrowserDisplay::index>("index"),
    platform::json_required<&BrowserDisplay::count>("count"),
};
constexpr platform::JsonRecord<BrowserDisplay> json_record(std::type_identity<BrowserDisplay>) {
  return {describe_browser_display(), kBrowserDisplayFields};
}

constexpr platform::JsonField<DisplayPreferences> kDisplayPreferencesFields[] = {
    platform::json_optional<&DisplayPreferences::display>("display"),
    platform::json_optional<&DisplayPreferences::notes_display>("notesDisplay"),
};
constexpr platform::JsonRecord<DisplayPreferences> json_record(
    std::type_identity<DisplayPreferences>) {
  return {describe_display_preferences(), kDisplayPreferencesFields};
}

Result<Exchange> read_exchange(std::string_view json_text) {
  return platform::read_json_text<Exchange>(json_text);
}

Result<BrowserDisplay> read_browser_display(std::string_view json_text) {
  return platform::read_json_text<BrowserDisplay>(json_text);
}

Result<DisplayPreferences> read_display_preferences_json(std::string_view json_text) {
  return platform::read_json_text<DisplayPreferences>(json_text);
}

}  // namespace velto::presentation
