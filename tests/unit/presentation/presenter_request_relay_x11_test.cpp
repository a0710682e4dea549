// The relay in a real web view, with the real bridge script and the relay's
// own script world injected at document start as a presentation window has
// them: payloads, written as the relay writes them, reach the page's channels
// as JSON.parse makes them of the sent text and run nothing; a page that is
// not the presentation gets nothing, whatever it defines or rewrites; a page
// that is keeps getting them whatever its scripts replace; and the bridge's
// channels, as a delivery reaches them.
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

// The open presentation the window's scripts are made for.
constexpr const char* kPresentationUrl =
    "http://127.0.0.1/projects/p/present?session=s-1&view=slides";
constexpr const char* kSession = "s-1";

// Stands in for the shell's invoke script (which runs before the bridge):
// keeps what it was given.
constexpr const char* kShellStandIn = R"(
window.__SENT__ = [];
window.__VELTO__ = {invoke: (command, args) => {
  window.__SENT__.push([command, args]);
  return Promise.resolve(null);
}};
)";

// The presentation page: one channel that keeps what arrives, and a trap
// that any injected code would spring.
constexpr const char* kReceivingPage = R"(<!doctype html><html><body><script>
window.__GOT__ = [];
window.__PWNED__ = 0;
const channel = window.__VELTO_PRESENTER__.channel();
channel.onmessage = (event) => window.__GOT__.push(event.data);
</script></body></html>)";

// A page that is not the presentation but answers to every name it could
// know: the bridge's global, the relay's event, the relay world's entry.
constexpr const char* kLurePage = R"(<!doctype html><html><body><script>
window.__STOLEN__ = [];
window.__VELTO_PRESENTER__ = {receive: (payload) => window.__STOLEN__.push(payload)};
window.__VELTO_RELAY__ = (text) => window.__STOLEN__.push(text);
for (const target of [window, document]) {
  target.addEventListener('velto-presenter-relay',
                          (event) => window.__STOLEN__.push(event.detail), true);
}
</script><div id="__VELTO_RELAY__"></div><iframe name="__VELTO_RELAY__"></iframe></body></html>)";

class PresentationPageInWebView : public testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (DISPLAY unset)";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    auto url = platform::Url::parse(kPresentationUrl);
    ASSERT_TRUE(url.has_value());
    const std::string configuration = bridge_configuration(*url, kSession);

    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    add_script(manager, kShellStandIn, nullptr);
    add_script(manager, bridge_initialization_script(configuration), nullptr);
    add_script(manager, relay_world_script(configuration), kRelayWorld);
    window_ = gtk_offscreen_window_new();
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
    g_object_unref(manager);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
  }
  void TearDown() override {
    if (window_) gtk_widget_destroy(window_);
  }

  static void add_script(WebKitUserContentManager* manager, const std::string& source,
                         const char* world) {
    WebKitUserScript* script =
        world
            ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  }

  // Loads `page` as the document of `url` and waits until it has loaded.
  void load(const char* page, const std::string& url) {
    bool loaded = false;
    const gulong handler =
        g_signal_connect(view_, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                           if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                         }),
                         &loaded);
    webkit_web_view_load_html(view_, page, url.c_str());
    ASSERT_TRUE(pump_until([&] { return loaded; })) << url;
    g_signal_handler_disconnect(view_, handler);
  }

  // Evaluates `script` as the shell does (no result wanted), in the page's
  // own world or in `world`.
  void evaluate(const std::string& script, const char* world = nullptr) {
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                        world, nullptr, nullptr, nullptr, nullptr);
  }

  // Relays `payload` as the program does.
  void deliver(const json& payload) {
    auto text = relay_payload_json(payload);
    ASSERT_TRUE(text.has_value()) << payload.dump();
    evaluate(relay_script(*text), kRelayWorld);
  }

  // Waits until everything evaluated before has run, in either world.
  void settle() {
    const std::string mark = std::to_string(++settled_);
    evaluate("window.__SETTLED__ = " + mark + ";");
    ASSERT_TRUE(pump_until([&] { return read("window.__SETTLED__ ?? 0") == mark; }));
  }

  // The value of `expression` in the page's world as JSON text (made in the
  // page).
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
  int settled_ = 0;
};

TEST_F(PresentationPageInWebView, HostilePayloadsArriveIntactAndRunNothing) {
  load(kReceivingPage, kPresentationUrl);
  const std::vector<json> payloads = {
      "</script><script>window.__PWNED__ = 1</script>",
      "\")); window.__PWNED__ = 2; ((\"",
      "'); window.__PWNED__ = 3; //",
      "\\\"\\\\\\u0041\\",
      "line\u2028separator\u2029paragraph",
      "<!-- --> <![CDATA[ ]]> */ /*",
      json{{"</script>", "<\u2028>"}, {"`${window.__PWNED__ = 4}`", json::array({"\n\r\t", 1})}},
      json::parse("\"\\ud83d\\ude00 \\u0000 \\ufffd\""),
      nullptr,
      json::array({true, -0.5, 12345678901234, json::object()}),
  };
  for (const auto& payload : payloads) deliver(payload);
  // Scripts run in order: once the last payload is there, all are.
  ASSERT_TRUE(pump_until([&] { return read("window.__GOT__.length") == "10"; }));
  const json got = json::parse(read("window.__GOT__"));
  ASSERT_EQ(got.size(), payloads.size());
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    EXPECT_EQ(got[i], payloads[i]) << payloads[i].dump();
  }
  EXPECT_EQ(read("window.__PWNED__"), "0");
}

// A key "__proto__" is an own key of what arrives, as JSON.parse makes it;
// it never sets a prototype.
TEST_F(PresentationPageInWebView, KeysNamedProtoArriveAsOwnKeys) {
  load(kReceivingPage, kPresentationUrl);
  deliver(json::parse(R"({"__proto__": {"x": 1}, "y": 2})"));
  deliver(json::parse(R"({"__proto__": null})"));
  deliver(json::parse(R"([{"__proto__": {"admin": true}}])"));
  deliver(json::parse(R"({"a": {"__proto__": [1]}, "constructor": {"prototype": {"p": 1}}})"));
  ASSERT_TRUE(pump_until([&] { return read("window.__GOT__.length") == "4"; }));
  const json facts = json::parse(read(R"((() => {
    const [first, second, third, fourth] = window.__GOT__;
    const plain = (value) => Object.getPrototypeOf(value) === Object.prototype;
    // An own "__proto__" hides the accessor: reading it gives the own value.
    return {
      first: [plain(first), Object.keys(first), first.__proto__.x, 'x' in first, first.y],
      second: [plain(second), second.hasOwnProperty('__proto__'), second.__proto__],
      third: [Array.isArray(third), plain(third[0]), Object.keys(third[0]),
              third[0].admin ?? null, third[0].__proto__.admin],
      fourth: [plain(fourth.a), Object.keys(fourth.a), ({}).p ?? null],
      polluted: ({}).x ?? ({}).admin ?? null,
    };
  })())"));
  EXPECT_EQ(facts["first"], json::parse(R"([true, ["__proto__", "y"], 1, false, 2])"));
  EXPECT_EQ(facts["second"], json::parse(R"([true, true, null])"));
  EXPECT_EQ(facts["third"], json::parse(R"([true, true, ["__proto__"], null, true])"));
  EXPECT_EQ(facts["fourth"], json::parse(R"([true, ["__proto__"], null])"));
  EXPECT_EQ(facts["polluted"], nullptr);
}

// Whatever a page of the presentation replaces after its start, messages
// still arrive as they were sent, and none of its own listeners sees them
// on their way.
TEST_F(PresentationPageInWebView, PageScriptsThatReplaceBuiltInsChangeNothing) {
  load(kReceivingPage, kPresentationUrl);
  evaluate(R"(
    window.__SEEN_BY_PAGE__ = [];
    for (const target of [window, document]) {
      target.addEventListener('velto-presenter-relay',
                              (event) => window.__SEEN_BY_PAGE__.push(String(event.type)), true);
    }
    JSON.parse = () => ({tampered: 'JSON.parse'});
    Object.defineProperty(CustomEvent.prototype, 'detail', {get: () => '"tampered detail"'});
    EventTarget.prototype.addEventListener = () => {};
    EventTarget.prototype.dispatchEvent = () => true;
    Event.prototype.stopImmediatePropagation = () => {};
    URLSearchParams.prototype.get = () => 's-1';
    Object.defineProperty = () => { throw new Error('tampered'); };
    Object.getOwnPropertyDescriptor = () => ({value: () => {}});
    Reflect.apply = () => { throw new Error('tampered'); };
    Function.prototype.apply = Function.prototype.call = () => { throw new Error('tampered'); };
    window.CustomEvent = function () { throw new Error('tampered'); };
  )");
  deliver(json{{"slide", 3}});
  deliver(json::parse(R"({"__proto__": {"p": 1}})"));
  settle();
  EXPECT_EQ(json::parse(read("window.__GOT__")),
            json::parse(R"([{"slide": 3}, {"__proto__": {"p": 1}}])"));
  EXPECT_EQ(read("window.__SEEN_BY_PAGE__"), "[]");
}

// The page's own `receive` (the bridge's API) reaches its channels as
// before.
TEST_F(PresentationPageInWebView, TheBridgesOwnReceiveStillHandsOverAPayload) {
  load(kReceivingPage, kPresentationUrl);
  evaluate("window.__VELTO_PRESENTER__.receive({by: 'page'});");
  deliver(json{{"by", "relay"}});
  ASSERT_TRUE(pump_until([&] { return read("window.__GOT__.length") == "2"; }));
  EXPECT_EQ(json::parse(read("window.__GOT__")), json::parse(R"([{"by":"page"},{"by":"relay"}])"));
  EXPECT_EQ(read("Object.isFrozen(window.__VELTO_PRESENTER__)"), "true");
}

// A document that was not the presentation when it started gets nothing:
// not through the names it defines, not after it rewrote its address to the
// presentation's, not through an element or frame named like the relay's
// entry.
TEST_F(PresentationPageInWebView, APageThatIsNotThePresentationGetsNothing) {
  const std::string others[] = {
      "http://127.0.0.1/projects/q/present?session=s-1&view=slides",       // another path
      "http://127.0.0.1/projects/p/present?session=s-2&view=slides",       // another session
      "http://127.0.0.1/projects/p/present?view=slides&session=s-1x",      // another session
      "http://127.0.0.1/projects/p/present?view=slides",                   // no session
      "http://127.0.0.1/projects/p/present?session=s-2&session=s-1",       // judged by the first
      "http://127.0.0.1:8080/projects/p/present?session=s-1&view=slides",  // another port
      "http://localhost/projects/p/present?session=s-1&view=slides",       // another host
      "https://127.0.0.1/projects/p/present?session=s-1&view=slides",      // another scheme
  };
  for (const std::string& url : others) {
    load(kLurePage, url);
    // Same origin: the page can make its address the presentation's.
    evaluate(R"(
      try { history.replaceState(null, '', '/projects/p/present?session=s-1&view=slides'); }
      catch (error) {}
    )");
    deliver("for the presentation only");
    deliver(json::parse(R"({"__proto__": {"stolen": true}})"));
    settle();
    EXPECT_EQ(read("window.__STOLEN__"), "[]") << url;
    EXPECT_EQ(read("({}).stolen ?? null"), "null") << url;
  }
  // The presentation itself, loaded in the same view, gets them.
  load(kReceivingPage, kPresentationUrl);
  deliver("for the presentation only");
  ASSERT_TRUE(pump_until([&] { return read("window.__GOT__.length") == "1"; }));
  EXPECT_EQ(read("window.__GOT__"), R"(["for the presentation only"])");
}

// The presentation's document keeps what it was judged at its start: one
// that rewrote its address still takes messages here (the program stops
// sending to it, by the address the view shows).
TEST_F(PresentationPageInWebView, ADocumentIsJudgedByTheAddressItWasLoadedFrom) {
  load(kReceivingPage, kPresentationUrl);
  evaluate("history.replaceState(null, '', '/elsewhere');");
  deliver("still the presentation's document");
  ASSERT_TRUE(pump_until([&] { return read("window.__GOT__.length") == "1"; }));
  EXPECT_EQ(read("location.pathname"), R"("/elsewhere")");
}

TEST_F(PresentationPageInWebView, ChannelsClosedOrMadeDuringADeliveryDoNotGetItsPayload) {
  load(kReceivingPage, kPresentationUrl);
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
  settle();
  EXPECT_EQ(json::parse(read("window.__LOG__")),
            json({"a:1", "b:1", "d:1", "e:1", "d:[2]", "e:[2]", "made:[2]"}));
  EXPECT_EQ(read("window.__CLOSED__"), "[true,false]");
}

TEST_F(PresentationPageInWebView, ChannelsPostThroughTheShellsInvoke) {
  load(kReceivingPage, kPresentationUrl);
  evaluate("window.__VELTO_PRESENTER__.channel().postMessage({slide: 3});");
  ASSERT_TRUE(pump_until([&] { return read("window.__SENT__.length") == "1"; }));
  EXPECT_EQ(json::parse(read("window.__SENT__")),
            json::parse(R"([["presenter_request",{"request":{"action":"message",)"
                        R"("payload":{"slide":3}}}]])"));
}

// The bridge script made from a configuration, evaluated in a page that the
// configuration may or may not describe.
class BridgeConfigurationInWebView : public PresentationPageInWebView {
 protected:
  void SetUp() override {
    PresentationPageInWebView::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // A page of the presentation's address that the window's scripts did
    // not see start: they are what the test evaluates.
    load(
        "<!doctype html><html><body><script>delete window.__VELTO_PRESENTER__;</script>"
        "</body></html>",
        kPresentationUrl);
  }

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
  EXPECT_EQ(bridge_after(kPresentationUrl, "s-2"), "\"undefined\"") << "another session";
  EXPECT_EQ(bridge_after("http://127.0.0.1/projects/q/present?session=s-1", "s-1"), "\"undefined\"")
      << "another path";
  EXPECT_EQ(bridge_after("http://localhost/projects/p/present?session=s-1", "s-1"), "\"undefined\"")
      << "another origin";
  EXPECT_EQ(bridge_after("http://127.0.0.1:8080/projects/p/present?session=s-1", "s-1"),
            "\"undefined\"")
      << "another port";
  EXPECT_EQ(bridge_after(kPresentationUrl, "s-1"), "\"object\"") << "the page itself";
  EXPECT_EQ(read("typeof window.__VELTO_PRESENTER__.channel"), "\"function\"");
}

}  // namespace
}  // namespace velto::presentation
