// The presentation link: the one gate every address that can start a
// presentation passes through. It accepts a velto-present link wrapping a
// presentation URL, or the presentation URL itself, checks that it names a
// project's presentation page on an HTTPS server (plain HTTP on loopback
// only), and rewrites its query for the desktop ("session", "native",
// "format"; "view" removed).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/url/url.h"

namespace velto::presentation {

struct PresentationLink {
  // The checked and rewritten presentation URL.
  platform::Url url;
  // The launch ticket of a velto-present link (possibly empty); none for a
  // direct link. A secret: never print it or put it in a message.
  std::optional<std::string> ticket;
};

inline constexpr std::string_view kNotALinkMessage = "Use a Velto presentation link";
inline constexpr std::string_view kMissingLinkMessage = "Missing presentation link";
inline constexpr std::string_view kInvalidLinkMessage = "Invalid presentation link";
inline constexpr std::string_view kHttpsRequiredMessage =
    "Use an HTTPS Velto server (HTTP is supported only on localhost)";
inline constexpr std::string_view kNotAPresentationMessage = "Use the link to a Velto presentation";
inline constexpr std::string_view kInvalidProjectMessage = "Invalid project link";
inline constexpr std::string_view kUnsupportedFormatMessage = "Unsupported presentation format";

// Parses and rewrites a link given as text; the failure is one of the
// messages above. Draws random bytes when it makes a new session id.
[[nodiscard]] Result<PresentationLink> parse_presentation_link(std::string_view text);

// True when a project id holds anything but ASCII letters, digits, '-', '_'.
bool has_invalid_project_char(std::string_view project_id);

// "svg" or "pdf", exactly.
bool is_supported_format(std::string_view format);

}  // namespace velto::presentation
