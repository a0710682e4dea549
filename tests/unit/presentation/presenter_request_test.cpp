// Presenter requests against a recording fake of the shell that keeps a real
// Runtime and a fake monitor list: the membership check, every action's steps
// in their order, the failures, and the relayed payload's text.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "src/presentation/displays_app.h"
#include "src/presentation/presenter_request_steps.h"
#include "tests/unit/presentation/record_fixture.h"

namespace velto::presentation {
namespace {

using nlohmann::json;
using Calls = std::vector<std::string>;

constexpr const char* kSession = "6f1c1e9e-6a4e-4b43-9f62-2d6d4f0e1a11";
constexpr const char* kPage =
    "https://velto.example/projects/p1/present?session=6f1c1e9e-6a4e-4b43-9f62-2d6d4f0e1a11";
constexpr const char* kDummy0 = "0:0:DUMMY0";
constexpr const char* kDummy1 = "1920:0:DUMMY1";

class FakeMonitors final : public MonitorSource {
 public:
  std::vector<platform::Monitor> monitors;
  Result<std::optional<platform::Monitor>> query_primary_monitor() const override {
    if (monitors.empty()) return std::optional<platform::Monitor>();
    return std::optional<platform::Monitor>(monitors.front());
  }
  Result<std::vector<platform::Monitor>> list_monitors() const override { return monitors; }
};

platform::Monitor monitor(const char* name, std::int32_t x) {
  return platform::Monitor{.name = name, .x = x, .y = 0, .width = 1920, .height = 1080};
}

struct FakeWindow {
  std::string label;
};

// Records every call that acts on something; state operations go to the real
// Runtime, so the tests see what a request leaves in the record.
class FakeShell {
 public:
  using Window = FakeWindow;

  Runtime runtime;
  FakeMonitors monitors;
  Result<std::string> url = std::string(kPage);
  std::optional<std::string> address;  // the view's address; none: the same as `url`
  // The pages the windows show, for the relay's check of its target; a
  // window not listed shows kPage.
  std::map<std::string, Result<PageUrls>> pages;
  std::set<std::string> windows = {"slides", "presenter", "home"};
  std::map<std::string, std::string> failing;  // call -> error text
  Calls calls;
  std::vector<std::string> relayed;  // payload texts, in order
  std::optional<int> exit_code;

  Result<OpenPresentation> current_presentation() {
    return presentation::current_presentation(runtime);
  }
  Result<PageUrls> caller_page() {
    calls.push_back("url");
    if (!url) return fail(url.error());
    return PageUrls{*url, address.value_or(*url)};
  }
  Result<std::vector<NativeDisplay>> list_displays() {
    if (auto failed = record("list"); !failed) return fail(failed.error());
    return presentation::list_displays(monitors);
  }
  Result<std::vector<NativeDisplay>> choose_displays() {
    if (auto failed = record("choose"); !failed) return fail(failed.error());
    return presentation::choose_displays(runtime, monitors);
  }
  Status set_slide_display(std::string id) {
    return presentation::set_slide_display(runtime, std::move(id));
  }
  Status set_notes_display(std::string id) {
    return presentation::set_notes_display(runtime, std::move(id));
  }
  Status clear_fullscreen() { return presentation::clear_fullscreen(runtime); }
  Status toggle_fullscreen() { return presentation::toggle_fullscreen(runtime); }
  Status mark_window_ready(bool presenter) {
    return presentation::mark_window_ready(runtime, presenter);
  }
  Status apply_display_layout() {
    // The layout works the choice out again before anything else.
    if (auto failed = record("layout"); !failed) return failed;
    auto chosen = presentation::choose_displays(runtime, monitors);
    if (!chosen) return fail(chosen.error());
    return {};
  }
  Status save_display_preferences() {
    auto open = current_presentation();
    if (!open) return fail(open.error());
    return record("save " + open->slide_display.value_or("-") + " " +
                  open->notes_display.value_or("-"));
  }
  Status open_slides_window(OpenPresentation record_copy) {
    auto done =
        record("open slides" + std::string(record_copy.presenter_ready ? " after ready" : ""));
    if (done) windows.insert("slides");
    return done;
  }
  std::optional<Window> window(std::string_view label) {
    if (!windows.contains(std::string(label))) return std::nullopt;
    return FakeWindow{std::string(label)};
  }
  Status place(const Window& window, std::optional<NativeDisplay> target) {
    return record("place " + window.label + " " + (target ? target->id : "-"));
  }
  Status show(const Window& window) { return record("show " + window.label); }
  Status focus(const Window& window) { return record("focus " + window.label); }
  Result<PageUrls> page_of(const Window& window) {
    calls.push_back("page " + window.label);
    if (auto it = pages.find(window.label); it != pages.end()) return it->second;
    return PageUrls{kPage, kPage};
  }
  Status relay(const Window& window, const std::string& payload_json) {
    auto done = record("relay " + window.label);
    if (done) relayed.push_back(payload_json);
    return done;
  }
  void exit(int code) {
    calls.push_back("exit " + std::to_string(code));
    exit_code = code;
  }

  // The record as the request left it.
  OpenPresentation state() {
    auto open = current_presentation();
    EXPECT_TRUE(open.has_value());
    return open ? std::move(*open) : make_record();
  }

 private:
  Status record(std::string call) {
    calls.push_back(call);
    if (auto it = failing.find(call); it != failing.end()) return fail(it->second);
    return {};
  }
};

Request request_of(std::string_view text) {
  auto request = read_request(nlohmann::json::parse(text));
  EXPECT_TRUE(request.has_value()) << text;
  return request ? std::move(*request) : Request{};
}

class PresenterRequest : public testing::Test {
 protected:
  void SetUp() override {
    shell.monitors.monitors = {monitor("DUMMY0", 0), monitor("DUMMY1", 1920)};
    OpenPresentation record = make_record(kDummy1, kDummy0);
    record.displays = *list_displays(shell.monitors);
    open(shell.runtime, std::move(record));
  }

  // Runs `text` from the window `label` and gives the answer; the calls
  // after the membership check's URL read are left in `shell.calls`.
  Result<json> run(std::string_view text, std::string_view label = "presenter") {
    shell.calls.clear();
    auto answer = run_presenter_request(shell, label, request_of(text));
    if (!shell.calls.empty() && shell.calls.front() == "url")
      shell.calls.erase(shell.calls.begin());
    return answer;
  }

  void set_ready(bool presenter, bool slides) {
    auto guard = state_lock_or_error(shell.runtime.lock());
    ASSERT_TRUE(guard.has_value());
    guard->record()->presenter_ready = presenter;
    guard->record()->slides_ready = slides;
  }

  FakeShell shell;
};

void expect_error(const Result<json>& answer, const std::string& text) {
  ASSERT_FALSE(answer.has_value()) << answer->dump();
  EXPECT_EQ(answer.error(), text);
}

void expect_null(const Result<json>& answer) {
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_TRUE(answer->is_null()) << answer->dump();
}

// ---- before any action ------------------------------------------------------------------

TEST(PresenterRequestState, EveryActionWithNothingOpenAnswersNoPresentation) {
  for (auto text : {R"(["displays"])", R"(["display","0:0:DUMMY0"])", R"(["notesDisplay","a"])",
                    R"(["fullscreen"])", R"(["presenter"])", R"(["ready"])", R"(["end"])",
                    R"(["message",1])"}) {
    FakeShell shell;
    auto answer = run_presenter_request(shell, "presenter", request_of(text));
    expect_error(answer, kNoPresentation);
    EXPECT_TRUE(shell.calls.empty()) << text;  // not even the page's URL was read
    EXPECT_FALSE(shell.exit_code.has_value()) << text;
  }
}

TEST(PresenterRequestState, PoisonedStateAnswersUnavailable) {
  FakeShell shell;
  open(shell.runtime, make_record());
  try {
    auto locked = shell.runtime.lock();
    throw std::runtime_error("half-changed");
  } catch (const std::runtime_error&) {
  }
  expect_error(run_presenter_request(shell, "slides", request_of(R"(["end"])")), kStateUnavailable);
  EXPECT_FALSE(shell.exit_code.has_value());
}

struct MemberCase {
  const char* name;
  std::string label;
  Result<std::string> url;
  std::optional<std::string> error;  // none: admitted
};

TEST_F(PresenterRequest, MembershipCheck) {
  const std::string base = "https://velto.example/projects/p1/present";
  const std::string session = std::string("session=") + kSession;
  const std::vector<MemberCase> cases = {
      {"presenter", "presenter", std::string(kPage), std::nullopt},
      {"slides with more pairs", "slides", base + "?view=slides&" + session + "#x", std::nullopt},
      {"second session pair matches", "slides", base + "?session=other&" + session, std::nullopt},
      {"encoded name", "slides", base + "?sess%69on=" + kSession, std::nullopt},
      {"home", "home", std::string(kPage), kNotPresentationMember},
      {"other label", "installer", std::string(kPage), kNotPresentationMember},
      {"other path", "presenter", "https://velto.example/projects/p2/present?" + session,
       kNotPresentationMember},
      {"path with trailing slash", "presenter", base + "/?" + session, kNotPresentationMember},
      {"other scheme", "presenter", "http://velto.example/projects/p1/present?" + session,
       kNotPresentationMember},
      {"other port", "presenter", "https://velto.example:8443/projects/p1/present?" + session,
       kNotPresentationMember},
      {"other host", "presenter", "https://evil.example/projects/p1/present?" + session,
       kNotPresentationMember},
      {"no session", "presenter", base + "?view=presenter", kNotPresentationMember},
      {"no query", "presenter", base, kNotPresentationMember},
      {"session in fragment", "presenter", base + "#" + session, kNotPresentationMember},
      {"session prefix", "presenter", base + "?session=6f1c1e9e", kNotPresentationMember},
      {"session case", "presenter", base + "?SESSION=" + kSession, kNotPresentationMember},
      {"about:blank", "presenter", std::string("about:blank"), kNotPresentationMember},
      {"unreadable URL", "presenter", fail("window not found"), "window not found"},
  };
  for (const auto& c : cases) {
    shell.url = c.url;
    auto answer = run(R"(["end"])", c.label);
    if (c.error) {
      expect_error(answer, *c.error);
      EXPECT_FALSE(shell.exit_code.has_value()) << c.name;
    } else {
      EXPECT_TRUE(answer.has_value()) << c.name << ": " << answer.error();
      EXPECT_EQ(shell.exit_code, 0) << c.name;
      shell.exit_code.reset();
    }
  }
}

// The view's address can differ from the committed document's URL only by
// the page's own doing (the History API): both must be presentation pages.
TEST_F(PresenterRequest, RewrittenAddressIsJudgedToo) {
  const std::string base = "https://velto.example/projects/p1/present";
  const std::string session = std::string("session=") + kSession;
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {base + "?" + session + "#slide-3", std::nullopt},
      {base + "?step=2&" + session, std::nullopt},
      {base, kNotPresentationMember},  // replaceState(null, '', location.pathname)
      {base + "?session=other", kNotPresentationMember},
      {"https://velto.example/projects/p1/other?" + session, kNotPresentationMember},
      {"https://velto.example/projects/p1/present/?" + session, kNotPresentationMember},
  };
  for (const auto& [address, error] : cases) {
    shell.address = address;
    auto answer = run(R"(["end"])");
    if (error) {
      expect_error(answer, *error);
      EXPECT_FALSE(shell.exit_code.has_value()) << address;
    } else {
      EXPECT_TRUE(answer.has_value()) << address << ": " << answer.error();
      EXPECT_EQ(shell.exit_code, 0) << address;
    }
    shell.exit_code.reset();
  }
  // A good address does not make up for a document that is not the page.
  shell.url = base + "?view=presenter";
  shell.address = std::string(kPage);
  expect_error(run(R"(["end"])"), kNotPresentationMember);
}

TEST_F(PresenterRequest, UnparsableUrlAnswersTheParserText) {
  shell.url = std::string("http://[::1");
  auto answer = run(R"(["end"])");
  ASSERT_FALSE(answer.has_value());
  EXPECT_NE(answer.error(), kNotPresentationMember);
  EXPECT_FALSE(answer.error().empty());
  EXPECT_FALSE(shell.exit_code.has_value());
}

// ---- "displays" --------------------------------------------------------------------------

TEST_F(PresenterRequest, DisplaysUnchangedAnswersWithoutLayout) {
  auto answer = run(R"({"action":"displays"})");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(shell.calls, (Calls{"choose"}));
  const std::string text = answer->dump();
  // Keys sorted, in the answer and in each display object.
  EXPECT_EQ(text.find(R"({"presenterSelected":"0:0:DUMMY0","screens":[{"height":1080,"id":)"), 0u)
      << text;
  EXPECT_NE(text.find(R"("selected":"1920:0:DUMMY1"})"), std::string::npos) << text;
  ASSERT_EQ((*answer)["screens"].size(), 2u);
  EXPECT_EQ((*answer)["screens"][0].dump(),
            R"({"height":1080,"id":"0:0:DUMMY0","isPrimary":true,"label":"DUMMY0","left":0,)"
            R"("scale":1.0,"top":0,"width":1920})");
  EXPECT_EQ((*answer)["screens"][1]["id"], kDummy1);
}

TEST_F(PresenterRequest, DisplaysAfterAnUnplugChoosesAgainAndLaysOut) {
  shell.monitors.monitors.pop_back();  // DUMMY1 gone
  auto answer = run(R"(["displays"])");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(shell.calls, (Calls{"choose", "layout"}));
  EXPECT_EQ((*answer)["screens"].size(), 1u);
  EXPECT_EQ((*answer)["selected"], kDummy0);
  EXPECT_TRUE((*answer)["presenterSelected"].is_null());
  EXPECT_EQ(shell.state().slide_display, Id(kDummy0));
  EXPECT_EQ(shell.state().notes_display, std::nullopt);
}

TEST_F(PresenterRequest, DisplaysWithAChangedListOnlyLaysOut) {
  // Same ids, but the stored list is stale (another size): layout again.
  shell.monitors.monitors[1].width = 1280;
  ASSERT_TRUE(run(R"(["displays"])").has_value());
  EXPECT_EQ(shell.calls, (Calls{"choose", "layout"}));
}

TEST_F(PresenterRequest, DisplaysFailures) {
  shell.failing = {{"layout", "Slide window is unavailable"}};
  shell.monitors.monitors.pop_back();
  expect_error(run(R"(["displays"])"), kSlideWindowUnavailable);
  shell.failing = {{"choose", "No display is connected"}};
  expect_error(run(R"(["displays"])"), "No display is connected");
}

// ---- "display" and "notesDisplay" ------------------------------------------------------

TEST_F(PresenterRequest, DisplaySwapsWithTheNotesLaysOutAndSaves) {
  expect_null(run(R"({"action":"display","id":"0:0:DUMMY0"})"));
  EXPECT_EQ(shell.calls, (Calls{"list", "layout", "save 0:0:DUMMY0 1920:0:DUMMY1"}));
  EXPECT_EQ(shell.state().slide_display, Id(kDummy0));
  EXPECT_EQ(shell.state().notes_display, Id(kDummy1));
}

TEST_F(PresenterRequest, NotesDisplaySwapsTheOtherWay) {
  expect_null(run(R"(["notesDisplay","1920:0:DUMMY1"])", "slides"));
  EXPECT_EQ(shell.calls, (Calls{"list", "layout", "save 0:0:DUMMY0 1920:0:DUMMY1"}));
}

TEST_F(PresenterRequest, UnknownIdIsRefusedAndChangesNothing) {
  for (auto text : {R"(["display","5:5:GONE"])", R"(["notesDisplay","5:5:GONE"])",
                    R"(["display","0:0:dummy0"])", R"(["display",""])"}) {
    expect_error(run(text), kSelectedDisplayDisconnected);
    EXPECT_EQ(shell.calls, (Calls{"list"})) << text;
    EXPECT_EQ(shell.state().slide_display, Id(kDummy1));
    EXPECT_EQ(shell.state().notes_display, Id(kDummy0));
  }
}

TEST_F(PresenterRequest, OneDisplayTakesTheSlidesButNotTheNotes) {
  shell.monitors.monitors.pop_back();
  expect_error(run(R"(["notesDisplay","0:0:DUMMY0"])"), kSelectedDisplayDisconnected);
  EXPECT_EQ(shell.calls, (Calls{"list"}));
  expect_null(run(R"(["display","0:0:DUMMY0"])"));
  EXPECT_EQ(shell.state().slide_display, Id(kDummy0));
}

TEST_F(PresenterRequest, ChoiceStaysSetWhenLayoutOrSaveFails) {
  shell.failing = {{"layout", "Display disconnected"}};
  expect_error(run(R"(["display","0:0:DUMMY0"])"), kDisplayDisconnected);
  EXPECT_EQ(shell.calls, (Calls{"list", "layout"}));  // not saved
  EXPECT_EQ(shell.state().slide_display, Id(kDummy0));

  shell.failing = {{"save 1920:0:DUMMY1 0:0:DUMMY0", "Permission denied (os error 13)"}};
  expect_error(run(R"(["display","1920:0:DUMMY1"])"), "Permission denied (os error 13)");
  EXPECT_EQ(shell.state().slide_display, Id(kDummy1));
}

TEST_F(PresenterRequest, ListingFailureEndsTheChoice) {
  shell.failing = {{"list", "Presenter is closing"}};
  expect_error(run(R"(["display","0:0:DUMMY0"])"), kPresenterClosing);
  EXPECT_EQ(shell.state().slide_display, Id(kDummy1));
}

// ---- "fullscreen" ---------------------------------------------------------------------------

TEST_F(PresenterRequest, FullscreenTwiceEndsWhereItStarted) {
  expect_null(run(R"(["fullscreen"])"));
  EXPECT_EQ(shell.calls, (Calls{"place slides -"}));
  EXPECT_FALSE(shell.state().fullscreen);
  expect_null(run(R"(["fullscreen"])", "slides"));
  EXPECT_EQ(shell.calls, (Calls{"list", "place slides 1920:0:DUMMY1"}));
  EXPECT_TRUE(shell.state().fullscreen);
}

TEST_F(PresenterRequest, FullscreenFailuresLeaveTheFlagFlipped) {
  shell.windows.erase("slides");
  expect_error(run(R"(["fullscreen"])"), kSlideWindowUnavailable);
  EXPECT_FALSE(shell.state().fullscreen);
  shell.windows.insert("slides");

  // Switching on with the slide display gone.
  shell.monitors.monitors.pop_back();
  expect_error(run(R"(["fullscreen"])"), kDisplayDisconnected);
  EXPECT_TRUE(shell.state().fullscreen);

  // Switching on with no slide display chosen.
  {
    auto guard = state_lock_or_error(shell.runtime.lock());
    guard->record()->slide_display.reset();
    guard->record()->fullscreen = false;
  }
  expect_error(run(R"(["fullscreen"])"), kDisplayDisconnected);

  shell.failing = {{"place slides -", "timed out waiting on channel"}};
  expect_error(run(R"(["fullscreen"])"), "timed out waiting on channel");
  EXPECT_FALSE(shell.state().fullscreen);
}

// ---- "presenter" ----------------------------------------------------------------------------

TEST_F(PresenterRequest, PresenterWithNotesDisplayOnlyShowsAndFocuses) {
  expect_null(run(R"(["presenter"])", "slides"));
  EXPECT_EQ(shell.calls, (Calls{"show presenter", "focus presenter"}));
  EXPECT_TRUE(shell.state().fullscreen);
}

TEST_F(PresenterRequest, PresenterWithoutNotesDisplayTakesTheSlidesOutOfFullScreen) {
  ASSERT_TRUE(store_display_choice(shell.runtime, std::nullopt, std::nullopt).has_value());
  {
    auto guard = state_lock_or_error(shell.runtime.lock());
    guard->record()->notes_display.reset();
  }
  // The placement's failure is not looked at.
  shell.failing = {{"place slides -", "window not found"}};
  expect_null(run(R"(["presenter"])", "slides"));
  EXPECT_EQ(shell.calls, (Calls{"place slides -", "show presenter", "focus presenter"}));
  EXPECT_FALSE(shell.state().fullscreen);

  // Without a slides window there is nothing to take out of full screen.
  shell.windows.erase("slides");
  expect_null(run(R"(["presenter"])"));
  EXPECT_EQ(shell.calls, (Calls{"show presenter", "focus presenter"}));
}

TEST_F(PresenterRequest, PresenterFailures) {
  shell.windows.erase("presenter");
  expect_error(run(R"(["presenter"])", "slides"), kNotesWindowUnavailable);
  EXPECT_TRUE(shell.calls.empty());
  shell.windows.insert("presenter");
  shell.failing = {{"show presenter", "window not found"}};
  expect_error(run(R"(["presenter"])"), "window not found");
  EXPECT_EQ(shell.calls, (Calls{"show presenter"}));
}

// ---- "ready" ----------------------------------------------------------------------------------

TEST_F(PresenterRequest, ReadyFromBothPagesInTurn) {
  shell.windows.erase("slides");
  expect_null(run(R"(["ready"])", "presenter"));
  // The slides window is opened from a copy that already has the flag.
  EXPECT_EQ(shell.calls,
            (Calls{"open slides after ready", "layout", "save 1920:0:DUMMY1 0:0:DUMMY0"}));
  EXPECT_TRUE(shell.state().presenter_ready);
  EXPECT_FALSE(shell.state().slides_ready);

  expect_null(run(R"(["ready"])", "slides"));
  EXPECT_EQ(shell.calls, (Calls{"layout", "save 1920:0:DUMMY1 0:0:DUMMY0"}));
  EXPECT_TRUE(shell.state().slides_ready);

  // Reports after a reload change nothing.
  for (auto label : {"presenter", "slides"}) {
    expect_null(run(R"({"action":"ready","id":1})", label));
    EXPECT_TRUE(shell.calls.empty()) << label;
  }
}

TEST_F(PresenterRequest, ReadyFlagStaysSetWhenOpeningTheSlidesFails) {
  shell.failing = {{"open slides after ready", "could not build the window"}};
  expect_error(run(R"(["ready"])"), "could not build the window");
  EXPECT_TRUE(shell.state().presenter_ready);
  // It does not try again.
  expect_null(run(R"(["ready"])"));
  EXPECT_TRUE(shell.calls.empty());
}

TEST_F(PresenterRequest, ReadyFailuresInLayoutAndSave) {
  set_ready(true, false);
  shell.failing = {{"layout", kDisplayDisconnected}};
  expect_error(run(R"(["ready"])", "slides"), kDisplayDisconnected);
  EXPECT_EQ(shell.calls, (Calls{"layout"}));
  EXPECT_TRUE(shell.state().slides_ready);
}

// ---- "end"
// ----------------------------------------------------------------------------------------

TEST_F(PresenterRequest, EndExitsWithZero) {
  expect_null(run(R"(["end"])", "slides"));
  EXPECT_EQ(shell.calls, (Calls{"exit 0"}));
}

// ---- "message" --------------------------------------------------------------------------------

TEST_F(PresenterRequest, MessageGoesToTheOtherWindowWithSortedKeys) {
  expect_null(run(R"({"action":"message","payload":{"b":1,"a":{"d":[true],"c":null}}})"));
  EXPECT_EQ(shell.calls, (Calls{"page slides", "relay slides"}));
  expect_null(run(R"(["message",null])", "slides"));
  EXPECT_EQ(shell.calls, (Calls{"page presenter", "relay presenter"}));
  EXPECT_EQ(shell.relayed,
            (std::vector<std::string>{R"({"a":{"c":null,"d":[true]},"b":1})", "null"}));
}

TEST_F(PresenterRequest, MessageWithoutTheOtherWindowIsDropped) {
  shell.windows.erase("slides");
  expect_null(run(R"(["message","hello"])", "presenter"));
  EXPECT_TRUE(shell.calls.empty());
  EXPECT_TRUE(shell.relayed.empty());
}

TEST_F(PresenterRequest, MessageLimitIsCountedOnTheCompactText) {
  // ["x…x"] with the string long enough for the text to be 16384 bytes.
  const std::string exact(kMaxMessageBytes - 4, 'x');
  json payload = json::array({exact});
  ASSERT_EQ(payload.dump().size(), kMaxMessageBytes);
  expect_null(run_presenter_request(shell, "presenter", Request{Request::Message{payload}}));
  ASSERT_EQ(shell.relayed.size(), 1u);
  EXPECT_EQ(shell.relayed[0].size(), kMaxMessageBytes);

  payload = json::array({exact + "y"});
  shell.windows.erase("slides");  // refused even with nobody to tell
  shell.calls.clear();
  expect_error(run_presenter_request(shell, "presenter", Request{Request::Message{payload}}),
               kMessageTooLarge);
  EXPECT_EQ(shell.calls, (Calls{"url"}));

  // White space in the page's text does not count: only the compact form.
  std::string spaced = R"(["message",   [ )" + json(exact).dump() + R"(   ]   ])";
  shell.windows.insert("slides");
  expect_null(run(spaced));
}

// The other window may show anything by now: a message is evaluated only
// into the presentation's own page, else dropped like one with nobody to tell.
TEST_F(PresenterRequest, MessageReachesOnlyThePresentationPage) {
  const std::string base = "https://velto.example/projects/p1/present";
  const std::string session = std::string("session=") + kSession;
  struct TargetCase {
    const char* name;
    Result<PageUrls> page;
    bool relayed;
  };
  const std::vector<TargetCase> cases = {
      {"same page", PageUrls{kPage, kPage}, true},
      {"address with a fragment", PageUrls{kPage, std::string(kPage) + "#3"}, true},
      {"another site", PageUrls{"https://evil.example/present?" + session, kPage}, false},
      {"a redirect on the same server", PageUrls{"https://velto.example/login", kPage}, false},
      {"load in progress elsewhere", PageUrls{kPage, "https://evil.example/"}, false},
      {"address lost the session", PageUrls{kPage, base}, false},
      {"address moved to another path", PageUrls{kPage, base + "2?" + session}, false},
      {"unparsable address", PageUrls{kPage, "http://[::1"}, false},
      {"blank window", PageUrls{"about:blank", "about:blank"}, false},
      {"window gone meanwhile", fail("window not found"), false},
  };
  for (const auto& c : cases) {
    shell.pages = {{"slides", c.page}};
    shell.relayed.clear();
    expect_null(run(R"(["message","for the speaker only"])"));
    EXPECT_EQ(shell.relayed.size(), c.relayed ? 1u : 0u) << c.name;
  }
}

TEST_F(PresenterRequest, MessageRelayFailureIsAnswered) {
  shell.failing = {{"relay slides", "window not found"}};
  expect_error(run(R"(["message",1])"), "window not found");
}

// ---- the relayed text --------------------------------------------------------------------------

TEST(RelayPayloadJson, EscapesWhatCouldEndTheScriptAndKeepsTheValue) {
  const std::vector<json> hostile = {
      "</script><script>window.__pwned = 1</script>",
      "\")); window.__pwned = 1; ((\"",
      "'); window.__pwned = 1; //",
      "\\\"\\\\\"",
      "line\u2028separator\u2029paragraph",
      "<!-- comment --> <![CDATA[ ]]>",
      "nul \u0000 and del \u007f",
      json{{"</script>", "<\u2028>"}, {"`${x}`", json::array({1, "*/ /*"})}},
      json::parse("\"\\ud83d\\ude00 emoji\""),
      json(1.5e300),
      json(-0.0),
  };
  for (const auto& value : hostile) {
    auto text = relay_payload_json(value);
    ASSERT_TRUE(text.has_value()) << value.dump();
    EXPECT_EQ(text->find('<'), std::string::npos) << *text;
    EXPECT_EQ(text->find("\u2028"), std::string::npos) << *text;
    EXPECT_EQ(text->find("\u2029"), std::string::npos) << *text;
    EXPECT_EQ(text->find('\n'), std::string::npos) << *text;
    EXPECT_EQ(json::parse(*text), value) << *text;
  }
  EXPECT_EQ(*relay_payload_json(json("</script>")), R"("\u003c/script>")");
  EXPECT_EQ(*relay_payload_json(json("a\u2028b\u2029")), R"("a\u2028b\u2029")");
  EXPECT_EQ(*relay_payload_json(json{{"b", 1}, {"a", 2}}), R"({"a":2,"b":1})");
}

TEST(RelayPayloadJson, InvalidUtf8IsReplacedNotThrown) {
  auto text = relay_payload_json(json(std::string("a\xff") + "b"));
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "\"a\xEF\xBF\xBD"
            "b\"");
}

TEST(RelayPayloadJson, LimitIsOnTheTextBeforeEscaping) {
  // 16384 bytes of compact text, which the escapes make longer: still sent.
  json payload = std::string(kMaxMessageBytes - 2, '<');
  auto text = relay_payload_json(payload);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(json::parse(*text), payload);
  expect_error(relay_payload_json(std::string(kMaxMessageBytes - 1, 'a')), kMessageTooLarge);
}

// ---- the argument -----------------------------------------------------------------------------

TEST(RequestArgument, MalformedRequestsCarryTheReaderMessageInTheArgumentText) {
  const std::string prefix = "invalid args `request` for command `presenter_request`: ";
  const std::vector<std::pair<json, std::string>> cases = {
      {json::object(), "missing field `action`"},
      {json::array(), "missing field `action`"},
      {{{"action", "Display"}},
       "unknown variant `Display`, expected one of `displays`, `display`, `notesDisplay`, "
       "`fullscreen`, `presenter`, `ready`, `end`, `message`"},
      {{"ready", 1}, "invalid length 1, expected 0 elements"},
      {{"message"}, "invalid length 0, expected struct variant Request::Message with 1 element"},
      {"displays", "invalid type: string \"displays\", expected internally tagged enum Request"},
  };
  for (const auto& [value, message] : cases) {
    auto request = read_request_argument(&value);
    ASSERT_FALSE(request.has_value()) << value.dump();
    EXPECT_EQ(request.error(), prefix + message) << value.dump();
  }
  const json ready = {"ready"};
  auto read = read_request_argument(&ready);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_TRUE(std::holds_alternative<Request::Ready>(read->action));
  // The shell's own lookup failure is answered as the shell wrote it.
  const std::string missing = prefix + "command presenter_request missing required key request";
  auto lookup = read_request_argument(fail(missing));
  ASSERT_FALSE(lookup.has_value());
  EXPECT_EQ(lookup.error(), missing);
}

}  // namespace
}  // namespace velto::presentation
