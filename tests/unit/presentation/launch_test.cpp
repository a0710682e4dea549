// The launch's steps against a fake world: their order, the reuse road, the
// ticket rules, where each failure ends the launch and what it leaves, the
// record and capability a launch makes, and which links name the open
// presentation.
#include "src/presentation/launch.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/url/form_urlencoded.h"
#include "src/presentation/displays.h"
#include "src/presentation/link.h"

namespace velto::presentation {
namespace {

const std::string kSession = "01234567-89ab-cdef-0123-456789abcdef";
const std::string kOtherSession = "fedcba98-7654-3210-fedc-ba9876543210";
const std::string kPage = "https://velto.example/projects/abc/present";

std::string page(const std::string& query = "") {
  return kPage + "?session=" + kSession + query;
}

// A velto-present link wrapping `inner`, with a ticket when given.
std::string wrapped(const std::string& inner, std::optional<std::string> ticket) {
  std::string out = "velto-present://open?url=";
  platform::append_form_urlencoded(out, inner);
  if (ticket) {
    out += "&ticket=";
    platform::append_form_urlencoded(out, *ticket);
  }
  return out;
}

// The link `text` names; none, with a failure, when it is refused.
std::optional<PresentationLink> link_of(const std::string& text) {
  auto link = parse_presentation_link(text);
  EXPECT_TRUE(link.has_value()) << text << ": " << link.error();
  if (!link) return std::nullopt;
  return std::move(*link);
}

// What an exchange answering `text` gives; the parser's refusal otherwise.
Result<ExchangedLink> exchanged(const std::string& text, LoginCookie cookie) {
  auto link = parse_presentation_link(text);
  if (!link) return fail("test link refused: " + link.error());
  return ExchangedLink{std::move(*link), std::move(cookie)};
}

// The record a launch of `text` would make, displays aside.
std::optional<OpenPresentation> record_of(const std::string& text) {
  auto found = link_of(text);
  if (!found) return std::nullopt;
  PresentationLink& link = *found;
  return OpenPresentation{.url = link.url,
                          .session = link.session,
                          .displays = {},
                          .slide_display = std::nullopt,
                          .notes_display = std::nullopt,
                          .fullscreen = true,
                          .presenter_ready = false,
                          .slides_ready = false,
                          .format = link.format,
                          .build = link.build};
}

NativeDisplay display(std::string id, std::int32_t left, bool primary) {
  return NativeDisplay{.id = std::move(id),
                       .label = "D",
                       .scale = 1.0,
                       .left = left,
                       .top = 0,
                       .width = 1920,
                       .height = 1080,
                       .is_primary = primary};
}

// A browser description of the display at `left` (1920x1080 at top 0).
std::string browser_display(int left, int index) {
  return R"({"left":)" + std::to_string(left) + R"(,"top":0,"width":1920,"height":1080,"index":)" +
         std::to_string(index) + R"(,"count":2})";
}

std::string display_query(const std::string& key, int left, int index) {
  std::string out = "&" + key + "=";
  platform::append_form_urlencoded(out, browser_display(left, index));
  return out;
}

// The world of a launch, recording every step; each step's answer can be
// set beforehand.
class FakeWorld final : public LaunchWorld {
 public:
  std::vector<std::string> steps;

  std::optional<OpenPresentation> open;
  bool presenter_exists = true;
  Result<std::vector<NativeDisplay>> displays =
      std::vector<NativeDisplay>{display("left", 0, true), display("right", 1920, false)};
  Status apply_result;
  Result<ExchangedLink> exchange_result = fail("no exchange expected");
  Status end_result;
  DisplayPreferences saved;
  Status grant_result;
  Status store_result;
  Status cookie_result;
  Status open_result;

  // What the steps were given.
  std::optional<std::string> applied_slide, applied_notes;
  std::optional<std::string> exchanged_url, exchanged_ticket;
  std::optional<platform::Capability> capability;
  std::optional<OpenPresentation> stored, opened;
  std::optional<std::string> cookie_url;
  std::optional<LoginCookie> cookie;

  platform::Task<void> hide_home() override {
    steps.push_back("hide home");
    co_return;
  }
  std::optional<OpenPresentation> open_record() override {
    steps.push_back("open record");
    return open;
  }
  platform::Task<bool> presenter_window_exists() override {
    steps.push_back("presenter exists");
    co_return presenter_exists;
  }
  platform::Task<Result<std::vector<NativeDisplay>>> list_displays() override {
    steps.push_back("list displays");
    co_return displays;
  }
  platform::Task<Status> apply_display_choice(std::optional<std::string> slide,
                                              std::optional<std::string> notes) override {
    steps.push_back("apply display choice");
    applied_slide = std::move(slide);
    applied_notes = std::move(notes);
    co_return apply_result;
  }
  platform::Task<void> focus_presenter() override {
    steps.push_back("focus presenter");
    co_return;
  }
  platform::Task<Result<ExchangedLink>> exchange(platform::Url presentation,
                                                 std::string ticket) override {
    steps.push_back("exchange");
    exchanged_url = std::string(presentation.href());
    exchanged_ticket = std::move(ticket);
    co_return exchange_result;
  }
  platform::Task<Status> end_previous_presentation() override {
    steps.push_back("end previous");
    co_return end_result;
  }
  platform::Task<DisplayPreferences> saved_display_choice() override {
    steps.push_back("saved choice");
    co_return saved;
  }
  Status grant_capability(platform::Capability granted) override {
    steps.push_back("grant");
    capability = std::move(granted);
    return grant_result;
  }
  Status store_record(OpenPresentation record) override {
    steps.push_back("store");
    stored = std::move(record);
    return store_result;
  }
  platform::Task<Status> set_cookie(platform::Url presentation, LoginCookie login) override {
    steps.push_back("cookie");
    cookie_url = std::string(presentation.href());
    cookie = std::move(login);
    co_return cookie_result;
  }
  platform::Task<Status> open_presenter_window(OpenPresentation record) override {
    steps.push_back("open presenter");
    opened = std::move(record);
    co_return open_result;
  }
  void close_presentation() override { steps.push_back("close presentation"); }

  void open_presentation(const std::string& url) {
    open = record_of(url);
    ASSERT_TRUE(open.has_value());
  }
};

Status launch(FakeWorld& world, std::string link) {
  asio::io_context context;
  std::optional<Status> result;
  asio::co_spawn(context, run_launch(world, std::move(link)),
                 [&](std::exception_ptr error, Status status) {
                   if (error) std::rethrow_exception(error);
                   result = std::move(status);
                 });
  context.run();
  EXPECT_TRUE(result.has_value()) << "the launch did not finish";
  return result.value_or(fail("unfinished"));
}

using Steps = std::vector<std::string>;
const Steps kNewLaunchSteps = {"hide home",     "open record", "end previous", "saved choice",
                               "list displays", "grant",       "store",        "open presenter"};

TEST(Launch, ABadLinkEndsWithTheParsersMessageBeforeAnythingChanges) {
  FakeWorld world;
  auto result = launch(world, "https://velto.example/somewhere");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), kNotAPresentationMessage);
  EXPECT_TRUE(world.steps.empty());
}

TEST(Launch, ALinkWithoutTicketOpensThePresenterWindowInItsSteps) {
  FakeWorld world;
  world.saved = DisplayPreferences{"left", "right"};
  auto result = launch(world, page("&build=3"));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(world.steps, kNewLaunchSteps);

  ASSERT_TRUE(world.stored && world.opened);
  const std::string href = page("&build=3&native=desktop&format=svg");
  EXPECT_EQ(world.stored->url.href(), href);
  EXPECT_EQ(world.stored->session, kSession);
  EXPECT_TRUE(world.stored->displays.empty());
  EXPECT_EQ(world.stored->slide_display, "left");
  EXPECT_EQ(world.stored->notes_display, "right");
  EXPECT_TRUE(world.stored->fullscreen);
  EXPECT_FALSE(world.stored->presenter_ready || world.stored->slides_ready);
  EXPECT_EQ(world.opened->url.href(), href);
  EXPECT_EQ(world.opened->session, kSession);

  ASSERT_TRUE(world.capability);
  EXPECT_EQ(world.capability->identifier, "presentation-" + kSession);
  EXPECT_EQ(world.capability->remote_urls, std::vector<std::string>{"https://velto.example/*"});
  EXPECT_EQ(world.capability->windows, (std::vector<std::string>{"slides", "presenter"}));
  EXPECT_EQ(world.capability->permissions, std::vector<std::string>{"allow-presenter-request"});
  EXPECT_TRUE(world.capability->description.empty());
  EXPECT_TRUE(world.capability->webviews.empty());
  EXPECT_TRUE(world.capability->local);
}

TEST(Launch, TheLinksDisplaysComeFirstAndEachFallsBackToTheSavedChoiceAlone) {
  FakeWorld world;
  world.saved = DisplayPreferences{"saved-slide", "saved-notes"};
  ASSERT_TRUE(launch(world, page(display_query("slideDisplay", 1920, 1))).has_value());
  EXPECT_EQ(world.stored->slide_display, "right");
  EXPECT_EQ(world.stored->notes_display, "saved-notes");

  FakeWorld unsaved;
  ASSERT_TRUE(launch(unsaved, page(display_query("notesDisplay", 0, 0))).has_value());
  EXPECT_EQ(unsaved.stored->slide_display, std::nullopt);
  EXPECT_EQ(unsaved.stored->notes_display, "left");
}

TEST(Launch, ATicketIsExchangedAndTheAnsweredLinkUsedFromThenOn) {
  FakeWorld world;
  const std::string answered = kPage + "?session=" + kOtherSession + "&native=desktop&format=svg";
  world.exchange_result = exchanged(answered, LoginCookie{"sid", "value", 99});
  auto result = launch(world, wrapped(page(), "t-1"));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(world.steps,
            (Steps{"hide home", "open record", "exchange", "end previous", "saved choice",
                   "list displays", "grant", "store", "cookie", "open presenter"}));
  EXPECT_EQ(world.exchanged_url, page("&native=desktop&format=svg"));
  EXPECT_EQ(world.exchanged_ticket, "t-1");
  EXPECT_EQ(world.capability->identifier, "presentation-" + kOtherSession);
  EXPECT_EQ(world.stored->session, kOtherSession);
  EXPECT_EQ(world.stored->url.href(), answered);
  EXPECT_EQ(world.cookie_url, answered);
  EXPECT_EQ(world.cookie, (LoginCookie{"sid", "value", 99}));
  EXPECT_EQ(world.opened->url.href(), answered);
}

TEST(Launch, TicketLength) {
  for (const auto& [ticket, allowed] : std::vector<std::pair<std::string, bool>>{
           {std::string(100, 'x'), true}, {"", true}, {std::string(101, 'x'), false}}) {
    FakeWorld world;
    world.open_presentation(page("&build=old"));
    world.exchange_result = exchanged(page(), LoginCookie{"n", "v", 1});
    auto result = launch(world, wrapped(page(), ticket));
    if (allowed) {
      EXPECT_TRUE(result.has_value()) << ticket.size();
      EXPECT_EQ(world.exchanged_ticket, ticket);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), kInvalidTicket);
      // The open presentation is left as it was.
      EXPECT_EQ(world.steps, (Steps{"hide home", "open record"}));
    }
  }
}

TEST(Launch, AFailedExchangeLeavesTheOpenPresentationAlone) {
  FakeWorld world;
  world.open_presentation(page());
  world.exchange_result = fail(kLinkExpired);
  auto result = launch(world, wrapped(kPage + "?build=2", "t"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), kLinkExpired);
  EXPECT_EQ(world.steps, (Steps{"hide home", "open record", "exchange"}));
}

TEST(Launch, TheSamePresentationIsReusedWithoutExchangeOrReload) {
  const std::vector<std::pair<const char*, std::string>> links = {
      {"same link with a ticket", wrapped(page("&build=5&format=pdf"), "t")},
      {"another session", kPage + "?session=" + kOtherSession + "&build=5&format=pdf"},
      {"a new session", kPage + "?build=5&format=pdf&lang=de"},
      {"pairs in another order", kPage + "?format=pdf&build=5&session=" + kSession},
  };
  for (const auto& [name, link] : links) {
    FakeWorld world;
    world.open_presentation(page("&build=5&format=pdf"));
    auto result = launch(world, link);
    ASSERT_TRUE(result.has_value()) << name << ": " << result.error();
    EXPECT_EQ(world.steps, (Steps{"hide home", "open record", "presenter exists", "list displays",
                                  "focus presenter"}))
        << name;
  }
}

TEST(Launch, ReuseAppliesTheDisplaysTheLinkAsksFor) {
  FakeWorld world;
  world.open_presentation(page());
  auto result = launch(world, page(display_query("slideDisplay", 1920, 1)));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(world.steps, (Steps{"hide home", "open record", "presenter exists", "list displays",
                                "apply display choice", "focus presenter"}));
  EXPECT_EQ(world.applied_slide, "right");
  EXPECT_EQ(world.applied_notes, std::nullopt);

  FakeWorld failing;
  failing.open_presentation(page());
  failing.apply_result = fail(kNoPresentation);
  auto failed = launch(failing, page(display_query("notesDisplay", 0, 0)));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), kNoPresentation);
  EXPECT_EQ(failing.steps.back(), "apply display choice");

  FakeWorld unlisted;
  unlisted.open_presentation(page());
  unlisted.displays = fail(kPresenterClosing);
  auto closing = launch(unlisted, page());
  ASSERT_FALSE(closing.has_value());
  EXPECT_EQ(closing.error(), kPresenterClosing);
}

TEST(Launch, AnotherPresentationOrAMissingPresenterWindowOpensAnew) {
  const std::string open = page("&build=5");
  const std::vector<std::pair<const char*, std::string>> links = {
      {"another build", page("&build=6")},
      {"no build", page()},
      {"another format", page("&build=5&format=pdf")},
      {"another project", "https://velto.example/projects/abd/present?build=5"},
      {"another host", "https://other.example/projects/abc/present?build=5"},
  };
  for (const auto& [name, link] : links) {
    FakeWorld world;
    world.open_presentation(open);
    ASSERT_TRUE(launch(world, link).has_value()) << name;
    EXPECT_NE(std::find(world.steps.begin(), world.steps.end(), "end previous"), world.steps.end())
        << name;
  }
  FakeWorld gone;
  gone.open_presentation(open);
  gone.presenter_exists = false;
  ASSERT_TRUE(launch(gone, open).has_value());
  EXPECT_EQ(gone.steps.back(), "open presenter");
}

TEST(Launch, EachLaterFailureEndsTheLaunchWhereItHappens) {
  struct Case {
    const char* name;
    std::function<void(FakeWorld&)> arrange;
    std::string last_step;
  };
  const std::vector<Case> cases = {
      {"old windows stay", [](FakeWorld& w) { w.end_result = fail(kPreviousStillClosing); },
       "end previous"},
      {"no displays", [](FakeWorld& w) { w.displays = fail(kPresenterClosing); }, "list displays"},
      {"capability refused", [](FakeWorld& w) { w.grant_result = fail("refused"); }, "grant"},
      {"state poisoned", [](FakeWorld& w) { w.store_result = fail(kStateUnavailable); }, "store"},
      {"cookie refused", [](FakeWorld& w) { w.cookie_result = fail("timestamp was not in range"); },
       "cookie"},
      {"window not built", [](FakeWorld& w) { w.open_result = fail("no window"); },
       "close presentation"},
  };
  for (const auto& c : cases) {
    FakeWorld world;
    world.exchange_result = exchanged(page(), LoginCookie{"n", "v", 1});
    c.arrange(world);
    auto result = launch(world, wrapped(page(), "t"));
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(world.steps.back(), c.last_step) << c.name;
  }
  FakeWorld world;
  world.open_result = fail("the window failed");
  auto result = launch(world, page());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "the window failed");
}

TEST(LaunchReuse, TheSamePresentationHasTheSameOriginPathBuildAndFormat) {
  struct Case {
    const char* name;
    std::string link;
    std::string open;
    bool same;
  };
  const std::string p = "https://h.example/projects/abc/present";
  const std::vector<Case> cases = {
      {"other pairs and the default port aside", "https://h.example:443/projects/abc/present?b=1",
       p + "?a=2", true},
      {"same build", p + "?build=1&a=1", p + "?a=2&build=1", true},
      {"build on one side only", p + "?build=1", p, false},
      {"an empty build is a build", p + "?build=", p, false},
      {"build decoded before comparing", p + "?build=a+b", p + "?build=a%20b", true},
      {"the last build counts", p + "?build=1&build=2", p + "?build=2", true},
      {"path case", p, "https://h.example/projects/ABC/present", false},
      {"another origin", p, "http://localhost/projects/abc/present", false},
      {"format", p + "?format=pdf", p + "?format=svg", false},
      {"the default format", p, p + "?format=svg", true},
  };
  for (const auto& c : cases) {
    auto link = link_of(c.link);
    auto open = record_of(c.open);
    ASSERT_TRUE(link && open) << c.name;
    EXPECT_EQ(same_presentation(*link, *open), c.same) << c.name;
  }
}

TEST(LaunchCapability, PatternHasTheOriginWithAPortOnlyWhenNotTheDefault) {
  auto local = *platform::Url::parse("http://127.0.0.1:8123/projects/a/present?session=s");
  EXPECT_EQ(presentation_capability(local, "s").remote_urls,
            std::vector<std::string>{"http://127.0.0.1:8123/*"});
  auto https = *platform::Url::parse("https://velto.example:443/projects/a/present");
  EXPECT_EQ(presentation_capability(https, "s").remote_urls,
            std::vector<std::string>{"https://velto.example/*"});
}

TEST(LaunchErrorScript, EscapesTheMessageAsAJsonString) {
  EXPECT_EQ(launch_error_script("a\"b\\c\n\x01\x1f\x7f"),
            "window.__VELTO_SHOW_ERROR__?.(\"a\\\"b\\\\c\\n\\u0001\\u001f\x7f\")");
}

}  // namespace
}  // namespace velto::presentation
