// The relay script in a real web view: hostile payloads, written as the relay
// writes them, reach the page's `receive` as the same value and run nothing;
// and the real bridge script's channels, as a delivery reaches them.
// Needs an X display; the test turns the GTK main loop itself, always with a
// deadline.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/url/url.h"
#include "src/presentation/presenter_request_steps.h"
#include "src/presentation/windows.h"
#include "tests/support/main_loop.h"

namespace velto::presentation {
namespace {

using nlohmann::json;
using test_support::pump_until;

// A page with a stand-in bridge that keeps what `receive` got, as JSON text
// made in the page, and a trap that any injected code would spring.
constexpr const char* kPage = R"(<!doctype html><html><body><script>
window.__GOT__ = [];
window.__PWNED__ = 0;
window.__VELTO_PRESENTER__ = Object.freeze({
  receive: (payload) => { window.__GOT__.push(JSON.stringify(payload)); },
});
</script></body></html>)";

// A page of the presentation for the real bridge script, with a stand-in
// for the shell's invoke that keeps what it was given.
constexpr const char* kBridgeUrl = "http://127.0.0.1/projects/p/present?session=s-1&view=slides";
constexpr const char* kBridgePage = R"(<!doctype html><html><body><script>
window.__SENT__ = [];
window.__VELTO__ = {invoke: (command, args) => {
  window.__SENT__.push([command, args]);
  return Promise.resolve(null);
}};
</script></body></html>)";

class RelayInWebView : public testing::Test {
 protected:
  void SetUp() override { open(kPage, "http://127.0.0.1/projects/p/present"); }

  void open(const char* page, const char* url) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (DISPLAY unset)";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    window_ = gtk_offscreen_window_new();
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    bool loaded = false;
    g_signal_connect(view_, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                       if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                     }),
                     &loaded);
    webkit_web_view_load_html(view_, page, url);
    ASSERT_TRUE(pump_until([&] { return loaded; }));
    g_signal_handlers_disconnect_matched(view_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                         &loaded);
  }
  void TearDown() override {
    if (window_) gtk_widget_destroy(window_);
  }

  // Evaluates `script` as the shell does (no result wanted).
  void evaluate(const std::string& script) {
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // The value of `expression` as JSON text (made in the page).
  std::string read(const std::string& expression) {
    struct Outcome {
      bool done = false;
      std::string text;
    };
    // Shared with the callback, which may answer after the wait gave up.
    auto outcome = std::make_shared<Outcome>();
    const std::string script = "JSON.stringify(" + expression + ")";
    webkit_web_view_evaluate_javascript(
        view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<Outcome>> owner(
              static_cast<std::shared_ptr<Outcome>*>(data));
          Outcome* out = owner->get();
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          if (value) {
            char* text = jsc_value_to_string(value);
            out->text = text ? text : "";
            g_free(text);
            g_object_unref(value);
          }
          out->done = true;
        },
        new std::shared_ptr<Outcome>(outcome));
    EXPECT_TRUE(pump_until([&] { return outcome->done; }));
    return outcome->text;
  }

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

TEST_F(RelayInWebView, HostilePayloadsArriveIntactAndRunNothing) {
  const std::vector<json> payloads = {
      "</script><script>window.__PWNED__ = 1</script>",
      "\")); window.__PWNED__ = 2; ((\"",
      "'); window.__PWNED__ = 3; //",
      "\\\"\\\\\\u0041\\",
      "line\u2028separator\u2029paragraph",
      "<!-- --> <![CDATA[ ]]> */ /*",
      json{{"</script>", "<\u2028>"}, {"`${window.__PWNED__ = 4}`", json::array({"\n\r\t", 1})}},
      json::parse("\"\\ud83d\\ude00 \\u0000\""),
      nullptr,
      json::array({true, -0.5, 12345678901234, json::object()}),
  };
  for (const auto& payload : payloads) {
    auto text = relay_payload_json(payload);
    ASSERT_TRUE(text.has_value()) << payload.dump();
    evaluate(relay_script(*text));
  }
  // Scripts run in order: once the last payload is there, all are.
  ASSERT_TRUE(pump_until([&] { return read("window.__GOT__.length") == "10"; }));
  const json got = json::parse(read("window.__GOT__"));
  ASSERT_EQ(got.size(), payloads.size());
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    EXPECT_EQ(json::parse(got[i].get<std::string>()), payloads[i]) << payloads[i].dump();
  }
  EXPECT_EQ(read("window.__PWNED__"), "0");
}

TEST_F(RelayInWebView, PageWithoutBridgeRunsNothing) {
  evaluate("delete window.__VELTO_PRESENTER__; window.__VELTO_PRESENTER__ = undefined;");
  auto text = relay_payload_json(json("</script><script>window.__PWNED__ = 5</script>"));
  ASSERT_TRUE(text.has_value());
  evaluate(relay_script(*text));
  evaluate("window.__AFTER__ = 1;");
  ASSERT_TRUE(pump_until([&] { return read("window.__AFTER__ ?? 0") == "1"; }));
  EXPECT_EQ(read("window.__PWNED__"), "0");
  EXPECT_EQ(read("window.__GOT__.length"), "0");
}

// The real bridge script in the page, with the relay's script delivering.
class BridgeInWebView : public RelayInWebView {
 protected:
  void SetUp() override {
    open(kBridgePage, kBridgeUrl);
    if (IsSkipped() || HasFatalFailure()) return;
    auto url = platform::Url::parse(kBridgeUrl);
    ASSERT_TRUE(url.has_value());
    evaluate(bridge_initialization_script(bridge_configuration(*url, "s-1")));
    ASSERT_EQ(read("typeof window.__VELTO_PRESENTER__?.receive"), "\"function\"");
  }

  void deliver(const json& payload) {
    auto text = relay_payload_json(payload);
    ASSERT_TRUE(text.has_value());
    evaluate(relay_script(*text));
  }
};

// The bridge script made from a configuration, in a page that the
// configuration may or may not describe.
class BridgeConfigurationInWebView : public RelayInWebView {
 protected:
  void SetUp() override { open(kBridgePage, kBridgeUrl); }

  std::string bridge_after(const std::string& window_url, const std::string& session) {
    auto url = platform::Url::parse(window_url);
    EXPECT_TRUE(url.has_value()) << window_url;
    if (!url) return "";
    evaluate(bridge_initialization_script(bridge_configuration(*url, session)));
    return read("typeof window.__VELTO_PRESENTER__");
  }
};

TEST_F(BridgeConfigurationInWebView, OnlyThePageItDescribesGetsTheBridge) {
  // Each refused configuration leaves the page as it was, so the next one
  // still meets a page without a bridge.
  EXPECT_EQ(bridge_after(kBridgeUrl, "s-2"), "\"undefined\"") << "another session";
  EXPECT_EQ(bridge_after("http://127.0.0.1/projects/q/present?session=s-1", "s-1"), "\"undefined\"")
      << "another path";
  EXPECT_EQ(bridge_after("http://localhost/projects/p/present?session=s-1", "s-1"), "\"undefined\"")
      << "another origin";
  EXPECT_EQ(bridge_after("http://127.0.0.1:8080/projects/p/present?session=s-1", "s-1"),
            "\"undefined\"")
      << "another port";
  EXPECT_EQ(bridge_after(kBridgeUrl, "s-1"), "\"object\"") << "the page itself";
  EXPECT_EQ(read("typeof window.__VELTO_PRESENTER__.channel"), "\"function\"");
}

TEST_F(BridgeInWebView, ChannelsClosedOrMadeDuringADeliveryDoNotGetItsPayload) {
  evaluate(R"(
    const bridge = window.__VELTO_PRESENTER__;
    window.__LOG__ = [];
    const log = (name, event) => window.__LOG__.push(name + ':' + JSON.stringify(event.data));
    const a = bridge.channel(), b = bridge.channel(), c = bridge.channel();
    const silent = bridge.channel(), d = bridge.channel(), e = bridge.channel();
    a.onmessage = (event) => {
      log('a', event);
      if (event.data !== 1) return;
      window.__CLOSED__ = [c.close(), c.close()];  // a later channel, before its turn
      bridge.channel().onmessage = (later) => log('made', later);
    };
    b.onmessage = (event) => {
      log('b', event);
      if (event.data === 1) b.close();  // itself, during its own turn
    };
    c.onmessage = (event) => log('c', event);
    d.onmessage = (event) => {
      log('d', event);
      if (event.data === 1) a.close();  // an earlier channel, already reached
      throw new Error('a failing handler');
    };
    e.onmessage = (event) => log('e', event);
  )");
  deliver(1);
  deliver(json::array({2}));
  evaluate("window.__DONE__ = true;");
  ASSERT_TRUE(pump_until([&] { return read("window.__DONE__ ?? false") == "true"; }));
  EXPECT_EQ(json::parse(read("window.__LOG__")),
            json({"a:1", "b:1", "d:1", "e:1", "d:[2]", "e:[2]", "made:[2]"}));
  EXPECT_EQ(read("window.__CLOSED__"), "[true,false]");
}

TEST_F(BridgeInWebView, ChannelsPostThroughTheShellsInvoke) {
  evaluate("window.__VELTO_PRESENTER__.channel().postMessage({slide: 3});");
  ASSERT_TRUE(pump_until([&] { return read("window.__SENT__.length") == "1"; }));
  EXPECT_EQ(json::parse(read("window.__SENT__")),
            json::parse(R"([["presenter_request",{"request":{"action":"message",)"
                        R"("payload":{"slide":3}}}]])"));
}

}  // namespace
}  // namespace velto::presentation
