// The asset protocol: serves the program's embedded pages from the
// "velto-app" scheme, decompressing each answer from its Brotli stream and
// giving HTML the content-security policy with the pages' script hashes.
#include "platform/shell/asset_protocol.h"

#include <brotli/decode.h>
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "platform/glib/owned.h"

namespace velto::platform {
namespace {

constexpr std::string_view kIndexPath = "/index.html";
constexpr std::string_view kCspHeader = "Content-Security-Policy";
constexpr std::string_view kScriptSrc = "script-src";
constexpr std::string_view kDefaultSrc = "default-src";
constexpr std::string_view kNone = "'none'";

struct BrotliDecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// Decompresses a whole Brotli stream into a new buffer. Truncated input and
// bytes after the end of the stream are errors.
Result<std::string> decompress(std::string_view path, std::string_view compressed) {
  const auto broken = [&](std::string_view why) {
    std::string text = "Could not decompress ";
    text.append(path);
    text += ": ";
    text.append(why);
    return fail(std::move(text));
  };
  std::unique_ptr<BrotliDecoderState, BrotliDecoderDeleter> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return broken("out of memory");

  std::string out;
  std::size_t available_in = compressed.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  std::size_t chunk = std::max<std::size_t>(compressed.size() * 4, 16 * 1024);
  for (;;) {
    const std::size_t used = out.size();
    out.resize(used + chunk);
    std::size_t available_out = chunk;
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + used);
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.resize(used + chunk - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available_in != 0) return broken("data after the end of the stream");
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        chunk = std::min<std::size_t>(chunk * 2, 16 * 1024 * 1024);
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return broken("the stream is truncated");
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return broken(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
    }
  }
}

bool is_html(std::string_view mime_type) {
  const auto end = mime_type.find(';');
  std::string_view essence = mime_type.substr(0, end);
  while (!essence.empty() && essence.back() == ' ') essence.remove_suffix(1);
  return essence == "text/html";
}

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> split_tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && is_ascii_space(text[pos])) ++pos;
    const std::size_t begin = pos;
    while (pos < text.size() && !is_ascii_space(text[pos])) ++pos;
    if (pos > begin) tokens.push_back(text.substr(begin, pos - begin));
  }
  return tokens;
}

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

// A directive's source list with `sources` added ('none' cannot stand beside
// other sources, so it goes).
std::string extended_directive(std::string_view name, const std::vector<std::string_view>& values,
                               const std::vector<std::string>& sources) {
  std::string text(name);
  std::vector<std::string_view> kept;
  for (const auto value : values) {
    if (!iequals(value, kNone)) kept.push_back(value);
  }
  for (const auto value : kept) {
    text += ' ';
    text.append(value);
  }
  for (const auto& source : sources) {
    if (std::ranges::find(kept, std::string_view(source)) != kept.end()) continue;
    text += ' ';
    text += source;
    kept.push_back(source);
  }
  return text;
}

struct SchemeData {
  AssetTable assets;
  std::string policy;
  AssetViewFilter serves_view;
};

void finish_with_error(WebKitURISchemeRequest* request, const std::string& message,
                       GIOErrorEnum code = G_IO_ERROR_NOT_FOUND) {
  GErrorPtr error(g_error_new_literal(G_IO_ERROR, code, message.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

// Every request ends here with exactly one finish or finish_error.
void on_asset_request(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto& data = *static_cast<const SchemeData*>(user_data);
  // A page in another window (a presentation that embeds an image or fetches
  // from this scheme) never gets the program's own pages.
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  if (!view || !data.serves_view || !data.serves_view(view)) {
    finish_with_error(request, kAssetRefused, G_IO_ERROR_PERMISSION_DENIED);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto answer = serve_asset(data.assets, data.policy, path ? path : "");
  if (!answer) {
    finish_with_error(request, answer.error());
    return;
  }

  // The buffer belongs to the stream from here on; GBytes frees it.
  auto* body = new std::string(std::move(answer->body));
  GOwned<GBytes> bytes(g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer text) { delete static_cast<std::string*>(text); },
      body));
  const auto length = static_cast<gint64>(g_bytes_get_size(bytes.get()));
  auto stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response =
      GRef<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), answer->mime_type.c_str());
  if (answer->content_security_policy) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, std::string(kCspHeader).c_str(),
                                answer->content_security_policy->c_str());
    // The response takes the headers over.
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

Result<AssetResponse> serve_asset(const AssetTable& assets, std::string_view policy,
                                  std::string_view path) {
  if (path.empty() || path == "/") path = kIndexPath;
  const auto it = assets.files.find(std::string(path));
  if (it == assets.files.end()) return fail("Asset not found: " + std::string(path));

  AssetResponse response;
  response.body = VELTO_TRY(decompress(path, it->second.brotli));
  response.mime_type = it->second.mime_type;
  if (is_html(response.mime_type)) {
    std::vector<std::string> sources = assets.common_hash_sources;
    if (const auto page = assets.page_hash_sources.find(it->first);
        page != assets.page_hash_sources.end()) {
      sources.insert(sources.end(), page->second.begin(), page->second.end());
    }
    response.content_security_policy = policy_with_script_sources(policy, sources);
  }
  return response;
}

std::string policy_with_script_sources(std::string_view policy,
                                       const std::vector<std::string>& hash_sources) {
  if (hash_sources.empty()) return std::string(policy);

  std::vector<std::string> directives;
  std::optional<std::vector<std::string_view>> default_sources;
  bool script_src_seen = false;
  std::size_t pos = 0;
  while (pos <= policy.size()) {
    const auto end = std::min(policy.find(';', pos), policy.size());
    const std::string_view directive = trim(policy.substr(pos, end - pos));
    pos = end + 1;
    if (directive.empty()) continue;
    auto tokens = split_tokens(directive);
    const std::string_view name = tokens.front();
    tokens.erase(tokens.begin());
    // Only the first occurrence of a directive counts; later ones stay as
    // they were, ignored by the browser.
    if (iequals(name, kScriptSrc) && !script_src_seen) {
      script_src_seen = true;
      directives.push_back(extended_directive(name, tokens, hash_sources));
      continue;
    }
    if (iequals(name, kDefaultSrc) && !default_sources) default_sources = tokens;
    directives.emplace_back(directive);
  }
  if (!script_src_seen) {
    // Without a script-src, scripts fall back to default-src; the new
    // directive keeps those sources so the hashes only widen what was there.
    // Without either, scripts are not restricted and nothing is added.
    if (!default_sources) return std::string(policy);
    directives.push_back(extended_directive(kScriptSrc, *default_sources, hash_sources));
  }

  std::string text;
  for (const auto& directive : directives) {
    if (!text.empty()) text += "; ";
    text += directive;
  }
  return text;
}

void register_asset_protocol(WebKitWebContext* web_context, const ApplicationContext& context,
                             AssetViewFilter serves_view) {
  const std::string scheme(kAssetScheme);
  // Secure, so the pages count as a secure context; CORS-enabled, so the
  // page's own origin can fetch its own files.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  auto* data = new SchemeData{context.assets, context.config.content_security_policy,
                              std::move(serves_view)};
  webkit_web_context_register_uri_scheme(
      web_context, scheme.c_str(), on_asset_request, data,
      [](gpointer pointer) { delete static_cast<SchemeData*>(pointer); });
}

}  // namespace velto::platform
