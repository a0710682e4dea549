// `Bundle`: the content of a bundle's marker file ".velto-presenter-bundle.json",
// which names the application the bundle was built for.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace velto::installation {

struct Bundle {
  std::string identifier;  // "app.velto.presenter" for a bundle of this application
};

// Reads the marker's bytes strictly: {"identifier": "..."} (other members
// skipped, "identifier" given twice refused even with the same value) or
// ["..."] (exactly one element); white space around the value, nothing after
// it, no byte-order mark, valid UTF-8 only. Escapes are decoded, so the caller
// compares the identifier byte for byte.
[[nodiscard]] Result<Bundle> read_bundle_marker(std::string_view json_text);

constexpr std::string_view describe_bundle() {
  return "struct Bundle";
}

}  // namespace velto::installation
