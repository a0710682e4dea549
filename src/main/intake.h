// The setup hook and the three roads by which links arrive: this start's
// arguments, a later start's arguments (single instance), and URL-scheme
// events. Every link goes, unchanged, to the launch.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/shell/app.h"

namespace velto::app {

inline constexpr const char* kDeepLinkEvent = "deep-link://new-url";

// Whether an argument can be a link at all: text, that is valid UTF-8 without
// U+FFFD. A later start hands its arguments over the bus as text, with
// invalid bytes already replaced by U+FFFD, so that character marks an
// argument that was not text.
bool is_link_text(std::string_view arg);

// The first argument after the program that begins, case-sensitive, with
// "https://", "http://" or "velto-present://" and is link text; later
// arguments are not looked at.
std::optional<std::string> find_link_argument(const std::vector<std::string>& args);

// The arguments with every one that is not link text emptied (the program
// and the count stay), so that no rule that reads arguments opens it.
std::vector<std::string> link_text_arguments(std::vector<std::string> args);

// The URL-scheme event's payload: a JSON array of absolute URL strings, with
// only white space around it. Nothing for any fault.
std::optional<std::vector<std::string>> parse_deep_link_payload(std::string_view payload);

// The setup hook: refreshes the launcher registration, subscribes to the
// URL-scheme events, then opens this start's link or shows "home".
[[nodiscard]] Status setup_app(platform::App& app);

// A later start of this copy handed its arguments over.
void on_second_launch(platform::App& app, std::vector<std::string> args, std::string cwd);

// A URL-scheme event.
void on_deep_link_event(const platform::App& app, const std::string& payload);

}  // namespace velto::app
