// The presentation link: the one gate every address that can start a
// presentation passes through, and the one place that knows the names in a
// presentation URL's query. It accepts a velto-present link wrapping a
// presentation URL, or the presentation URL itself, checks that it names a
// project's presentation page on an HTTPS server (plain HTTP on loopback
// only), rewrites its query for the desktop ("session", "native", "format";
// "view" removed) and reads, once, everything the rest of the session needs
// from it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/url/url.h"
#include "src/presentation/records.h"

namespace velto::presentation {

struct PresentationLink {
  // The checked and rewritten presentation URL: each query name once, with
  // "session", "native" and "format" set and no "view".
  platform::Url url;
  // The launch ticket of a velto-present link (possibly empty); none for a
  // direct link. A secret: never print it or put it in a message.
  std::optional<std::string> ticket;
  // The "session" value of `url`: a hyphenated UUID, kept from the link when
  // it held one, else new.
  std::string session;
  // The "format" value of `url`: "svg" or "pdf".
  std::string format;
  // The "build" value of `url`, when it has one.
  std::optional<std::string> build;
  // The displays the page asks for in "slideDisplay" and "notesDisplay";
  // none when the pair is missing or does not read as a description.
  std::optional<BrowserDisplay> slide_display;
  std::optional<BrowserDisplay> notes_display;
};

inline constexpr std::string_view kNotALinkMessage = "Use a Velto presentation link";
inline constexpr std::string_view kMissingLinkMessage = "Missing presentation link";
inline constexpr std::string_view kInvalidLinkMessage = "Invalid presentation link";
inline constexpr std::string_view kHttpsRequiredMessage =
    "Use an HTTPS Velto server (HTTP is supported only on localhost)";
inline constexpr std::string_view kNotAPresentationMessage = "Use the link to a Velto presentation";
inline constexpr std::string_view kInvalidProjectMessage = "Invalid project link";
inline constexpr std::string_view kUnsupportedFormatMessage = "Unsupported presentation format";

inline constexpr std::string_view kPdfFormat = "pdf";

// Parses and rewrites a link given as text; the failure is one of the
// messages above. Draws random bytes when it makes a new session id.
[[nodiscard]] Result<PresentationLink> parse_presentation_link(std::string_view text);

// True when a project id holds anything but ASCII letters, digits, '-', '_'.
bool has_invalid_project_char(std::string_view project_id);

// "svg" or "pdf", exactly.
bool is_supported_format(std::string_view format);

// The URL a presentation window loads: `presentation` with every "view"
// pair dropped and "view" = `view` appended, the other pairs decoded and
// written again in their order.
platform::Url presentation_window_url(const platform::Url& presentation, std::string_view view);

// True when some "session" pair of the page's query (decoded; every pair is
// looked at) equals `session`. A page can change its own address, so its
// query is read as it is, not as a link.
bool page_has_session(const platform::Url& page, std::string_view session);

}  // namespace velto::presentation
