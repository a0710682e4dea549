// The asset protocol: the program's own pages, embedded Brotli-compressed and
// decompressed per request, served under the configured content-security
// policy.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/shell/context.h"
#include "platform/shell/names.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace velto::platform {

// The origin the invoke function is documented to talk to; the content-security
// policy names it in connect-src.
inline constexpr std::string_view kIpcOrigin = "http://ipc.localhost";

struct AssetResponse {
  std::string body;  // decompressed bytes
  std::string mime_type;
  // For HTML: the configured policy with the hash-sources added to script-src.
  std::optional<std::string> content_security_policy;
};

// The answer for `path` ("/index.html"; "/" means "/index.html"), or an error
// text for an unknown path or a broken stream.
[[nodiscard]] Result<AssetResponse> serve_asset(const AssetTable& assets, std::string_view policy,
                                                std::string_view path);

// The policy with `hash_sources` appended to its script-src directive. Without
// a script-src, one is added that starts from default-src's sources (scripts
// fall back to those); a policy with neither leaves scripts unrestricted and
// is returned as it is. A 'none' source gives way to the added ones.
std::string policy_with_script_sources(std::string_view policy,
                                       const std::vector<std::string>& hash_sources);

// Whether a web view may be answered with the program's pages (main thread).
using AssetViewFilter = std::function<bool(WebKitWebView* view)>;

// The error every request of a view that `serves_view` refuses ends with.
inline constexpr const char* kAssetRefused = "The program's pages are not served to this window";

// Registers the scheme on `web_context`; the context keeps what it needs.
// Only requests of views that `serves_view` accepts get an answer; the others
// (and requests without a view) end with kAssetRefused.
void register_asset_protocol(WebKitWebContext* web_context, const ApplicationContext& context,
                             AssetViewFilter serves_view);

}  // namespace velto::platform
