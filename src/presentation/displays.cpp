// The slide/notes choice and the browser display match.
#include "src/presentation/displays.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>

namespace velto::presentation {

// ---- the choice --------------------------------------------------------------

namespace {

const NativeDisplay* find_listed(const std::vector<NativeDisplay>& displays,
                                 const std::optional<std::string>& id) {
  if (!id) return nullptr;
  for (const auto& display : displays) {
    if (display.id == *id) return &display;
  }
  return nullptr;
}

const NativeDisplay* first_other_than(const std::vector<NativeDisplay>& displays,
                                      const std::string& id) {
  for (const auto& display : displays) {
    if (display.id != id) return &display;
  }
  return nullptr;
}

}  // namespace

DisplayChoice choose_from(const std::vector<NativeDisplay>& displays,
                          const std::optional<std::string>& wanted_slide,
                          const std::optional<std::string>& wanted_notes) {
  // The notes default to the primary display (else the first) ...
  const NativeDisplay* notes = find_listed(displays, wanted_notes);
  if (!notes) {
    auto primary = std::find_if(displays.begin(), displays.end(),
                                [](const NativeDisplay& d) { return d.is_primary; });
    notes = primary != displays.end() ? &*primary : &displays.front();
  }
  // ... and the slides to another one when there is one.
  const NativeDisplay* slide = find_listed(displays, wanted_slide);
  if (!slide) slide = first_other_than(displays, notes->id);
  if (!slide) slide = notes;
  // The two never share a display; the slides keep theirs.
  if (slide->id == notes->id) notes = first_other_than(displays, slide->id);

  DisplayChoice choice{.slide = slide->id, .notes = std::nullopt};
  if (notes) choice.notes = notes->id;
  return choice;
}

Result<std::vector<NativeDisplay>> choose_displays(Runtime& runtime,
                                                   std::vector<NativeDisplay> displays) {
  if (displays.empty()) return fail(kNoDisplayConnected);
  auto open = VELTO_TRY(current_presentation(runtime));

  auto choice = choose_from(displays, open.slide_display, open.notes_display);
  {
    auto guard = VELTO_TRY(state_lock_or_error(runtime.lock()));
    auto& record = guard.record();
    if (!record) return fail(kNoPresentation);
    record->slide_display = std::move(choice.slide);
    record->notes_display = std::move(choice.notes);
    record->displays = displays;
  }
  return displays;
}

// ---- the browser match -------------------------------------------------------

namespace {

// Maps a double onto a signed integer whose order is the IEEE total order:
// -NaN < -inf < negatives < -0 < +0 < positives < +inf < +NaN.
std::int64_t total_order_key(double value) {
  auto bits = std::bit_cast<std::int64_t>(value);
  // Negative values have their magnitude bits flipped, so a larger magnitude
  // sorts lower.
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

bool within_tolerance(double wanted, double actual) {
  // A NaN difference compares false and so fails.
  return std::abs(wanted - actual) <= kGeometryTolerance;
}

bool geometry_matches(const BrowserDisplay& wanted, double left, double top, double width,
                      double height) {
  return within_tolerance(wanted.left, left) && within_tolerance(wanted.top, top) &&
         within_tolerance(wanted.width, width) && within_tolerance(wanted.height, height);
}

}  // namespace

std::vector<const NativeDisplay*> sort_displays_by_position(
    std::vector<const NativeDisplay*> displays) {
  auto key = [](const NativeDisplay* display) {
    return std::pair(total_order_key(display->left / display->scale),
                     total_order_key(display->top / display->scale));
  };
  std::stable_sort(displays.begin(), displays.end(),
                   [&](const NativeDisplay* a, const NativeDisplay* b) { return key(a) < key(b); });
  return displays;
}

std::optional<std::string> match_browser_display(const BrowserDisplay& wanted,
                                                 const std::vector<NativeDisplay>& displays) {
  if (wanted.count > kMaxBrowserScreens || wanted.index >= wanted.count || displays.empty()) {
    return std::nullopt;
  }
  for (const auto& display : displays) {
    const double scale = display.scale;
    if (geometry_matches(wanted, display.left, display.top, display.width, display.height) ||
        geometry_matches(wanted, display.left / scale, display.top / scale, display.width / scale,
                         display.height / scale)) {
      return display.id;
    }
  }
  // No geometry fits: trust the page's position of the screen only when it
  // saw as many screens as there are.
  if (displays.size() != wanted.count) return std::nullopt;
  std::vector<const NativeDisplay*> ordered;
  ordered.reserve(displays.size());
  for (const auto& display : displays) ordered.push_back(&display);
  ordered = sort_displays_by_position(std::move(ordered));
  return ordered[wanted.index]->id;
}

}  // namespace velto::presentation
