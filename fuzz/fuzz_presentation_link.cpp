// Fuzzes parse_presentation_link: any text must give a link or one of the
// fixed messages, and an accepted link must be accepted again unchanged
// (its session is kept, its query is already canonical), with the same
// values read from it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/presentation/link.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velto::presentation;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto link = parse_presentation_link(input);
  if (!link) {
    const std::string& error = link.error();
    if (error != kNotALinkMessage && error != kMissingLinkMessage && error != kInvalidLinkMessage &&
        error != kHttpsRequiredMessage && error != kNotAPresentationMessage &&
        error != kInvalidProjectMessage && error != kUnsupportedFormatMessage) {
      std::abort();
    }
    return 0;
  }
  auto again = parse_presentation_link(link->url.href());
  if (!again || again->url.href() != link->url.href() || again->ticket) std::abort();
  // What the link carries is read from its rewritten URL, so reading that
  // URL again gives the same values.
  if (again->session != link->session || again->format != link->format ||
      again->build != link->build || again->slide_display != link->slide_display ||
      again->notes_display != link->notes_display) {
    std::abort();
  }
  return 0;
}
