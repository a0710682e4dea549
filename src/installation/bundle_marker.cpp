// Declaration of the bundle marker record and its reader.
#include "src/installation/bundle_marker.h"

#include "platform/json/record_reader.h"

namespace velto::installation {

constexpr platform::JsonField<Bundle> kBundleFields[] = {
    platform::json_required<&Bundle::identifier>("identifier"),
};
constexpr platform::JsonRecord<Bundle> json_record(std::type_identity<Bundle>) {
  return {describe_bundle(), kBundleFields};
}

Result<Bundle> read_bundle_marker(std::string_view json_text) {
  return platform::read_json_text<Bundle>(json_text);
}

}  // namespace velto::installation
