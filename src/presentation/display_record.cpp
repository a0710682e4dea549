// The display record's id, its JSON form and the operations on display lists.
#include "src/presentation/display_record.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace velto::presentation {

std::string display_id(std::int32_t left, std::int32_t top, std::string_view label) {
  std::string id = std::to_string(left);
  id += ':';
  id += std::to_string(top);
  id += ':';
  id += label;
  return id;
}

nlohmann::json display_to_json(const NativeDisplay& display) {
  nlohmann::json object = nlohmann::json::object();
  object["id"] = display.id;
  object["label"] = display.label;
  object["left"] = display.left;
  object["top"] = display.top;
  object["width"] = display.width;
  object["height"] = display.height;
  // Explicitly null, not a NaN number that only the writer turns into null:
  // whoever looks at the value sees what the page will see.
  object["scale"] = std::isfinite(display.scale) ? nlohmann::json(display.scale) : nullptr;
  object["isPrimary"] = display.is_primary;
  return object;
}

nlohmann::json serialize_displays(const DisplayList& displays) {
  nlohmann::json array = nlohmann::json::array();
  for (const NativeDisplay& display : displays) array.push_back(display_to_json(display));
  return array;
}

bool has_display_id(const DisplayList& displays, std::string_view id) {
  return std::ranges::any_of(displays,
                             [id](const NativeDisplay& display) { return display.id == id; });
}

std::optional<NativeDisplay> take_display_by_id(DisplayList displays,
                                                const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  auto found = std::ranges::find(displays, *id, &NativeDisplay::id);
  if (found == displays.end()) return std::nullopt;
  return std::move(*found);
}

}  // namespace velto::presentation
