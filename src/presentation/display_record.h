// `NativeDisplay`, one connected monitor as the presentation session sees it,
// and the small operations on display lists.
//
// Two displays are the same display when their ids are equal byte for byte;
// ids are what the rest of the session stores and compares. A list keeps the
// order in which the shell reported the monitors.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::presentation {

struct NativeDisplay {
  std::string id;     // display_id(left, top, label)
  std::string label;  // the monitor's name, or "Display " + its 1-based position
  double scale = 1.0;
  std::int32_t left = 0;  // physical pixels: GDK geometry times scale
  std::int32_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool is_primary = false;

  // Every field, the scale as a float (so a NaN scale is never equal).
  bool operator==(const NativeDisplay&) const = default;
};

using DisplayList = std::vector<NativeDisplay>;

// "<left>:<top>:<label>", e.g. "-1920:0:HDMI-1".
[[nodiscard]] std::string display_id(std::int32_t left, std::int32_t top, std::string_view label);

// The display's JSON form for the pages: "height", "id", "isPrimary", "label",
// "left", "scale" (null when not finite), "top", "width"; keys come out sorted.
[[nodiscard]] nlohmann::json display_to_json(const NativeDisplay& display);

// A JSON array of the displays' JSON forms, in list order.
[[nodiscard]] nlohmann::json serialize_displays(const DisplayList& displays);

[[nodiscard]] bool has_display_id(const DisplayList& displays, std::string_view id);

// The first display with the id, moved out of the consumed list; nothing when
// the id is absent or no display has it.
[[nodiscard]] std::optional<NativeDisplay> take_display_by_id(DisplayList displays,
                                                              const std::optional<std::string>& id);

}  // namespace velto::presentation
