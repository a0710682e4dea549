// Tests of the asset protocol: per-request Brotli decompression of real
// compressed data, the content-security policy text, unknown paths, and (when
// a display is there) the scheme served to a real web view under its policy.
#include "platform/shell/asset_protocol.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/glib/owned.h"
#include "tests/support/bound.h"
#include "tests/support/case_name.h"

namespace velto::platform {
namespace {

constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self' ipc: "
    "http://ipc.localhost";

std::string brotli(std::string_view data, int quality = BROTLI_MAX_QUALITY) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
  std::size_t size = out.size();
  const bool ok =
      BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                            reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                            reinterpret_cast<std::uint8_t*>(out.data()));
  EXPECT_TRUE(ok);
  out.resize(size);
  return out;
}

// CSP hash-source of a script's exact text.
std::string sha256_source(std::string_view script) {
  GOwned<GChecksum> checksum(g_checksum_new(G_CHECKSUM_SHA256));
  g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(script.data()),
                    static_cast<gssize>(script.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum.get(), digest, &length);
  GCharPtr base64(g_base64_encode(digest, length));
  return "'sha256-" + std::string(base64.get()) + "'";
}

// Larger than one decoder output chunk, and not trivially compressible.
std::string large_text() {
  std::string text;
  std::uint32_t state = 12345;
  while (text.size() < 3 * 1024 * 1024) {
    state = state * 1103515245u + 12345u;
    text += "line " + std::to_string(state % 100000) + " of the style sheet;\n";
  }
  return text;
}

class AssetTableFixture : public ::testing::Test {
 protected:
  void add(std::string path, std::string mime, std::string_view content,
           int quality = BROTLI_MAX_QUALITY) {
    storage_.push_back(std::make_unique<std::string>(brotli(content, quality)));
    table_.files[std::move(path)] = Asset{std::move(mime), *storage_.back()};
  }
  void add_raw(std::string path, std::string mime, std::string bytes) {
    storage_.push_back(std::make_unique<std::string>(std::move(bytes)));
    table_.files[std::move(path)] = Asset{std::move(mime), *storage_.back()};
  }

  AssetTable table_;
  std::vector<std::unique_ptr<std::string>> storage_;
};

// ---- decompression and answers -------------------------------------------------

TEST_F(AssetTableFixture, ServesEachFileDecompressed) {
  const std::string html = "<!doctype html><title>Velto Presenter</title>\n";
  const std::string script = "document.title = 'caf\xc3\xa9 \xe2\x80\xa6';\n";
  const std::string style = large_text();
  const std::string binary("\x00\x01\xff\xfe\x00", 5);
  add("/index.html", "text/html", html);
  add("/home.js", "text/javascript", script, 0);
  add("/style.css", "text/css", style, 5);
  add("/blob.bin", "application/octet-stream", binary);
  add("/empty.txt", "text/plain", "");

  struct Case {
    const char* path;
    const std::string& body;
    const char* mime;
  };
  const Case cases[] = {
      {"/index.html", html, "text/html"},
      {"/", html, "text/html"},
      {"", html, "text/html"},
      {"/home.js", script, "text/javascript"},
      {"/style.css", style, "text/css"},
      {"/blob.bin", binary, "application/octet-stream"},
      {"/empty.txt", std::string(), "text/plain"},
  };
  for (const auto& c : cases) {
    auto answer = serve_asset(table_, kPolicy, c.path);
    ASSERT_TRUE(answer) << c.path << ": " << answer.error();
    EXPECT_EQ(answer->body, c.body) << c.path;
    EXPECT_EQ(answer->mime_type, c.mime) << c.path;
  }
  // Every request decompresses again into its own buffer.
  auto first = serve_asset(table_, kPolicy, "/home.js");
  auto second = serve_asset(table_, kPolicy, "/home.js");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->body, second->body);
  EXPECT_NE(first->body.data(), second->body.data());
}

TEST_F(AssetTableFixture, UnknownPathsAreErrors) {
  add("/index.html", "text/html", "<p>hi</p>");
  for (const char* path : {"/missing.html", "index.html", "/index.html/", "/INDEX.HTML",
                           "/../index.html", "//index.html", "/index.html?x=1", "/%69ndex.html"}) {
    auto answer = serve_asset(table_, kPolicy, path);
    ASSERT_FALSE(answer) << path;
    EXPECT_EQ(answer.error(), "Asset not found: " + std::string(path));
  }
}

TEST_F(AssetTableFixture, BrokenStreamsAreErrors) {
  const std::string good = brotli(large_text(), 5);
  add_raw("/truncated.css", "text/css", good.substr(0, good.size() / 2));
  add_raw("/trailing.css", "text/css", brotli("body{}") + "garbage");
  add_raw("/garbage.css", "text/css", std::string("\xff\xff\xff\xff not brotli at all", 23));
  add_raw("/empty.css", "text/css", "");
  for (const char* path : {"/truncated.css", "/trailing.css", "/garbage.css", "/empty.css"}) {
    auto answer = serve_asset(table_, kPolicy, path);
    ASSERT_FALSE(answer) << path;
    EXPECT_EQ(answer.error().rfind("Could not decompress " + std::string(path) + ": ", 0), 0u)
        << answer.error();
  }
}

// ---- the policy ------------------------------------------------------------------

TEST_F(AssetTableFixture, HtmlCarriesThePolicyWithCommonAndPageHashes) {
  add("/index.html", "text/html", "<p>index</p>");
  add("/other.html", "text/html; charset=utf-8", "<p>other</p>");
  add("/home.js", "text/javascript", "1;");
  add("/style.css", "text/css", "p{}");
  table_.common_hash_sources = {"'sha256-HOME'"};
  table_.page_hash_sources["/index.html"] = {};
  table_.page_hash_sources["/other.html"] = {"'sha256-OTHER'"};

  const std::string index_policy =
      "default-src 'self'; script-src 'self' 'sha256-HOME'; style-src 'self'; "
      "connect-src 'self' ipc: http://ipc.localhost";
  for (const char* path : {"/index.html", "/"}) {
    auto answer = serve_asset(table_, kPolicy, path);
    ASSERT_TRUE(answer);
    ASSERT_TRUE(answer->content_security_policy) << path;
    EXPECT_EQ(*answer->content_security_policy, index_policy);
  }
  auto other = serve_asset(table_, kPolicy, "/other.html");
  ASSERT_TRUE(other && other->content_security_policy);
  EXPECT_EQ(*other->content_security_policy,
            "default-src 'self'; script-src 'self' 'sha256-HOME' 'sha256-OTHER'; "
            "style-src 'self'; connect-src 'self' ipc: http://ipc.localhost");
  for (const char* path : {"/home.js", "/style.css"}) {
    auto answer = serve_asset(table_, kPolicy, path);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->content_security_policy) << path;
  }
}

struct PolicyCase {
  const char* name;
  const char* policy;
  std::vector<std::string> sources;
  const char* expected;
};

class PolicyTest : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(PolicyTest, AddsScriptSources) {
  const auto& c = GetParam();
  EXPECT_EQ(policy_with_script_sources(c.policy, c.sources), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PolicyTest,
    ::testing::Values(
        PolicyCase{"configured",
                   kPolicy,
                   {"'sha256-A'"},
                   "default-src 'self'; script-src 'self' 'sha256-A'; style-src 'self'; "
                   "connect-src 'self' ipc: http://ipc.localhost"},
        PolicyCase{"several",
                   "script-src 'self'",
                   {"'sha256-A'", "'sha256-B'"},
                   "script-src 'self' 'sha256-A' 'sha256-B'"},
        PolicyCase{"nothing to add", " script-src  'self' ;", {}, " script-src  'self' ;"},
        PolicyCase{"no repeats",
                   "script-src 'self' 'sha256-A'",
                   {"'sha256-A'", "'sha256-B'"},
                   "script-src 'self' 'sha256-A' 'sha256-B'"},
        PolicyCase{"falls back to default-src",
                   "default-src 'self' https:; img-src *",
                   {"'sha256-A'"},
                   "default-src 'self' https:; img-src *; script-src 'self' https: 'sha256-A'"},
        PolicyCase{
            "unrestricted scripts stay so", "img-src 'self'", {"'sha256-A'"}, "img-src 'self'"},
        PolicyCase{"none gives way", "script-src 'none'", {"'sha256-A'"}, "script-src 'sha256-A'"},
        PolicyCase{"directive names ignore case",
                   "Script-Src 'self'",
                   {"'sha256-A'"},
                   "Script-Src 'self' 'sha256-A'"},
        PolicyCase{"white space and empty directives",
                   "  default-src 'self' ;;\tscript-src\t'self'  ;",
                   {"'sha256-A'"},
                   "default-src 'self'; script-src 'self' 'sha256-A'"},
        PolicyCase{"only the first script-src counts",
                   "script-src 'self'; script-src 'none'",
                   {"'sha256-A'"},
                   "script-src 'self' 'sha256-A'; script-src 'none'"},
        PolicyCase{"script-src-elem is another directive",
                   "script-src-elem 'self'",
                   {"'sha256-A'"},
                   "script-src-elem 'self'"},
        PolicyCase{"empty policy", "", {"'sha256-A'"}, ""}),
    [](const auto& info) { return test_support::case_name(info.param.name); });

// ---- a real web view -----------------------------------------------------------------

constexpr std::string_view kHashedScript = "window.hashed = true;";
constexpr std::string_view kTestPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>t</title>"
    "<script>window.hashed = true;</script>"
    "<script>window.unhashed = true;</script>"
    "</head><body><script src=\"app.js\"></script></body></html>";

// Runs the default main loop until `done` or a deadline.
bool spin_until(const bool& done,
                int seconds = static_cast<int>(velto::test_support::kEventBound.count())) {
  bool timed_out = false;
  const guint timer = g_timeout_add_seconds(
      seconds,
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  while (!done && !timed_out) g_main_context_iteration(nullptr, TRUE);
  if (!timed_out) g_source_remove(timer);
  return done;
}

struct LoadOutcome {
  bool done = false;
  bool failed = false;
  std::string error;
};

class AssetProtocolWebViewTest : public AssetTableFixture {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr || !gtk_init_check(nullptr, nullptr)) {
      GTEST_SKIP() << "needs an X display (run under the end-to-end session)";
    }
    add("/index.html", "text/html", kTestPage);
    add("/app.js", "text/javascript", "window.external = true;");
    table_.common_hash_sources = {sha256_source(kHashedScript)};
    ApplicationContext context;
    context.assets = table_;
    context.config.content_security_policy = kPolicy;
    web_context_ = GRef<WebKitWebContext>::adopt(webkit_web_context_new());
    register_asset_protocol(web_context_.get(), context, [this](WebKitWebView* view) {
      asked_.push_back(view);
      return served_ && view == served_view_;
    });
    view_ = GRef<WebKitWebView>::sink(
        WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(web_context_.get())));
    served_view_ = view_.get();
  }

  LoadOutcome load(const std::string& uri) {
    LoadOutcome outcome;
    // Handlers that point at `outcome` must go before it does.
    struct Handler {
      gpointer instance;
      gulong id;
      ~Handler() { g_signal_handler_disconnect(instance, id); }
    };
    const Handler changed{
        view_.get(),
        g_signal_connect(view_.get(), "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                           if (event == WEBKIT_LOAD_FINISHED) {
                             static_cast<LoadOutcome*>(data)->done = true;
                           }
                         }),
                         &outcome)};
    const Handler failed{view_.get(),
                         g_signal_connect(view_.get(), "load-failed",
                                          G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*,
                                                         GError* error, gpointer data) {
                                            auto* out = static_cast<LoadOutcome*>(data);
                                            out->failed = true;
                                            out->error = error->message;
                                            // No error page: its own load would
                                            // end the next one of the test.
                                            return TRUE;
                                          }),
                                          &outcome)};
    webkit_web_view_load_uri(view_.get(), uri.c_str());
    EXPECT_TRUE(spin_until(outcome.done)) << "page did not finish loading: " << uri;
    return outcome;
  }

  std::optional<std::string> evaluate(const std::string& script) {
    struct Call {
      bool done = false;
      std::optional<std::string> value;
    };
    // Shared with the callback, which may answer after the wait gave up.
    auto call = std::make_shared<Call>();
    webkit_web_view_evaluate_javascript(
        view_.get(), script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<Call>> owner(static_cast<std::shared_ptr<Call>*>(data));
          Call* out = owner->get();
          GErrorPtr error;
          auto value = GRef<JSCValue>::adopt(webkit_web_view_evaluate_javascript_finish(
              WEBKIT_WEB_VIEW(source), result, out_param(error)));
          if (value) out->value = GCharPtr(jsc_value_to_string(value.get())).get();
          out->done = true;
        },
        new std::shared_ptr<Call>(call));
    EXPECT_TRUE(spin_until(call->done));
    return call->value;
  }

  GRef<WebKitWebContext> web_context_;
  GRef<WebKitWebView> view_;
  WebKitWebView* served_view_ = nullptr;  // the one view the filter may accept
  bool served_ = true;                    // and whether it does
  std::vector<WebKitWebView*> asked_;
};

TEST_F(AssetProtocolWebViewTest, PageRunsUnderItsPolicy) {
  const auto outcome = load(std::string(kAssetOrigin) + "/index.html");
  ASSERT_FALSE(outcome.failed) << outcome.error;
  // The hashed inline script and the same-origin file run; the other inline
  // script is stopped by the header.
  EXPECT_EQ(evaluate("JSON.stringify([!!window.hashed, !!window.unhashed, !!window.external, "
                     "window.isSecureContext])"),
            "[true,false,true,true]");
}

TEST_F(AssetProtocolWebViewTest, ViewsTheFilterRefusesGetAnErrorNeverTheContent) {
  // A view of the same context that the filter does not accept loads in
  // place of the known one.
  auto other = GRef<WebKitWebView>::sink(
      WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(web_context_.get())));
  std::swap(view_, other);
  auto outcome = load(std::string(kAssetOrigin) + "/index.html");
  std::swap(view_, other);
  EXPECT_TRUE(outcome.failed);
  EXPECT_NE(outcome.error.find(kAssetRefused), std::string::npos) << outcome.error;
  ASSERT_FALSE(asked_.empty());
  EXPECT_EQ(asked_.front(), other.get()) << "the filter was not asked about the requesting view";

  // The known view, once the filter turns it down too.
  served_ = false;
  outcome = load(std::string(kAssetOrigin) + "/index.html");
  EXPECT_TRUE(outcome.failed);
  EXPECT_NE(outcome.error.find(kAssetRefused), std::string::npos) << outcome.error;
  EXPECT_EQ(evaluate("String(!!window.hashed)"), "false");

  served_ = true;
  outcome = load(std::string(kAssetOrigin) + "/index.html");
  ASSERT_FALSE(outcome.failed) << outcome.error;
  EXPECT_EQ(evaluate("String(!!window.hashed)"), "true");
}

TEST_F(AssetProtocolWebViewTest, UnknownPathFailsTheLoad) {
  const auto outcome = load(std::string(kAssetOrigin) + "/missing.html");
  EXPECT_TRUE(outcome.failed);
  EXPECT_NE(outcome.error.find("Asset not found: /missing.html"), std::string::npos)
      << outcome.error;
}

}  // namespace
}  // namespace velto::platform
