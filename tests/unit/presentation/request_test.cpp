// The page request reader: both JSON forms of `Request`, from the parsed
// value that the shell hands to the command.
#include "src/presentation/request.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velto::presentation {
namespace {

using nlohmann::json;

constexpr const char* kUnknownVariantTail =
    ", expected one of `displays`, `display`, `notesDisplay`, `fullscreen`, `presenter`, "
    "`ready`, `end`, `message`";

struct RequestRow {
  const char* name;
  std::string text;
  std::optional<Request::Action> expected;
  std::string error = {};
};

void check(const RequestRow& row, const Result<Request>& result, const char* via) {
  if (row.expected) {
    ASSERT_TRUE(result) << via << ": " << row.text << "\n-> " << result.error();
    EXPECT_EQ(result->action, *row.expected) << via << ": " << row.text;
  } else {
    ASSERT_FALSE(result) << via << ": " << row.text;
    EXPECT_EQ(result.error(), row.error) << via << ": " << row.text;
  }
}

class RequestTest : public ::testing::TestWithParam<RequestRow> {};

TEST_P(RequestTest, ReadsTheParsedValue) {
  const RequestRow& row = GetParam();
  json value = json::parse(row.text, nullptr, /*allow_exceptions=*/false);
  ASSERT_FALSE(value.is_discarded()) << "test text must be JSON: " << row.text;
  check(row, read_request(value), "value");
}

INSTANTIATE_TEST_SUITE_P(
    Forms, RequestTest,
    ::testing::Values(
        // Every action in the object form.
        RequestRow{"Displays", R"({"action":"displays"})", Request::Displays{}},
        RequestRow{"Display", R"({"action":"display","id":"0:0:DP-1"})",
                   Request::Display{"0:0:DP-1"}},
        RequestRow{"NotesDisplay", R"({"id":"1920:0:HDMI-1","action":"notesDisplay"})",
                   Request::NotesDisplay{"1920:0:HDMI-1"}},
        RequestRow{"Fullscreen", R"({"action":"fullscreen"})", Request::Fullscreen{}},
        RequestRow{"Presenter", R"({"action":"presenter"})", Request::Presenter{}},
        RequestRow{"Ready", R"({"action":"ready"})", Request::Ready{}},
        RequestRow{"End", R"({"action":"end"})", Request::End{}},
        RequestRow{"Message", R"({"action":"message","payload":{"slide":3,"a":[true,null]}})",
                   Request::Message{json{{"slide", 3}, {"a", {true, nullptr}}}}},
        // Stray members are ignored; fields are checked.
        RequestRow{"DisplaysWithStrayId", R"({"action":"displays","id":"x"})", Request::Displays{}},
        RequestRow{"ReadyWithAnyContent", R"({"payload":[1],"action":"ready","x":{"y":null}})",
                   Request::Ready{}},
        RequestRow{"DisplayWithStrayPayload", R"({"action":"display","id":"a","payload":1})",
                   Request::Display{"a"}},
        RequestRow{"DisplayWithoutId", R"({"action":"display"})", std::nullopt,
                   "missing field `id`"},
        RequestRow{"DisplayWithNumberId", R"({"action":"display","id":5})", std::nullopt,
                   "invalid type: integer `5`, expected a string"},
        RequestRow{"NotesDisplayWithNullId", R"({"action":"notesDisplay","id":null})", std::nullopt,
                   "invalid type: null, expected a string"},
        RequestRow{"MessageWithoutPayload", R"({"action":"message"})", std::nullopt,
                   "missing field `payload`"},
        RequestRow{"MessageWithNullPayload", R"({"action":"message","payload":null})",
                   Request::Message{nullptr}},
        RequestRow{"MessageWithStringPayload", R"({"action":"message","payload":"next"})",
                   Request::Message{"next"}},
        // The action name.
        RequestRow{"CapitalisedDisplay", R"({"action":"Display"})", std::nullopt,
                   std::string("unknown variant `Display`") + kUnknownVariantTail},
        RequestRow{"CapitalisedFullscreen", R"({"action":"Fullscreen"})", std::nullopt,
                   std::string("unknown variant `Fullscreen`") + kUnknownVariantTail},
        RequestRow{"EmptyAction", R"({"action":""})", std::nullopt,
                   std::string("unknown variant ``") + kUnknownVariantTail},
        RequestRow{"NumberAction", R"({"action":5})", std::nullopt,
                   "invalid type: integer `5`, expected variant identifier"},
        RequestRow{"NullAction", R"({"action":null,"id":"a"})", std::nullopt,
                   "invalid type: null, expected variant identifier"},
        RequestRow{"EmptyObject", "{}", std::nullopt, "missing field `action`"},
        RequestRow{"EmptyArray", "[]", std::nullopt, "missing field `action`"},
        RequestRow{"BareString", R"("displays")", std::nullopt,
                   "invalid type: string \"displays\", expected internally tagged enum Request"},
        RequestRow{"Number", "1", std::nullopt,
                   "invalid type: integer `1`, expected internally tagged enum Request"},
        RequestRow{"Null", "null", std::nullopt,
                   "invalid type: null, expected internally tagged enum Request"},
        // The array form.
        RequestRow{"ArrayReady", R"(["ready"])", Request::Ready{}},
        RequestRow{"ArrayReadyWithMore", R"(["ready",1])", std::nullopt,
                   "invalid length 1, expected 0 elements"},
        RequestRow{"ArrayEndWithNull", R"(["end",null])", std::nullopt,
                   "invalid length 1, expected 0 elements"},
        RequestRow{"ArrayDisplay", R"(["display","0:0:DP-1"])", Request::Display{"0:0:DP-1"}},
        RequestRow{"ArrayNotesDisplay", R"(["notesDisplay","a"])", Request::NotesDisplay{"a"}},
        RequestRow{"ArrayMessage", R"(["message",[1,2.5,"x"]])",
                   Request::Message{json{1, 2.5, "x"}}},
        RequestRow{"ArrayDisplayWithoutId", R"(["display"])", std::nullopt,
                   "invalid length 0, expected struct variant Request::Display with 1 element"},
        RequestRow{"ArrayNotesDisplayWithoutId", R"(["notesDisplay"])", std::nullopt,
                   "invalid length 0, expected struct variant Request::NotesDisplay with 1 "
                   "element"},
        RequestRow{"ArrayMessageWithoutPayload", R"(["message"])", std::nullopt,
                   "invalid length 0, expected struct variant Request::Message with 1 element"},
        RequestRow{"ArrayDisplayWithTwoIds", R"(["display","a","b"])", std::nullopt,
                   "invalid length 2, expected struct variant Request::Display with 1 element"},
        RequestRow{"ArrayDisplayWithNumberId", R"(["display",7])", std::nullopt,
                   "invalid type: integer `7`, expected a string"},
        RequestRow{"ArrayUnknownAction", R"(["READY"])", std::nullopt,
                   std::string("unknown variant `READY`") + kUnknownVariantTail},
        RequestRow{"ArrayNumberAction", R"([0])", std::nullopt,
                   "invalid type: integer `0`, expected variant identifier"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RequestTest, PayloadKeepsTheValueWithSortedKeys) {
  auto request =
      read_request(json::parse(R"({"action":"message","payload":{"b":1,"a":{"d":2.0,"c":[]}}})"));
  ASSERT_TRUE(request) << request.error();
  const auto* message = std::get_if<Request::Message>(&request->action);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->payload.dump(), R"({"a":{"c":[],"d":2.0},"b":1})");
}

TEST(RequestTest, DeeplyNestedPayloadIsRefusedNotCrashed) {
  json payload = json::array();
  for (int depth = 0; depth < 10000; ++depth) payload = json::array({std::move(payload)});
  auto request = read_request(json{{"action", "message"}, {"payload", std::move(payload)}});
  ASSERT_FALSE(request);
  EXPECT_EQ(request.error(), "recursion limit exceeded");
}

TEST(RequestActionTest, NamesTheVariantExactly) {
  for (std::size_t index = 0; index < std::size(kRequestActionNames); ++index) {
    // Every field any action takes; the others are ignored.
    auto request =
        read_request(json{{"action", kRequestActionNames[index]}, {"id", "x"}, {"payload", 1}});
    ASSERT_TRUE(request) << kRequestActionNames[index] << ": " << request.error();
    EXPECT_EQ(request->action.index(), index);
  }
  auto upper = read_request(json{{"action", "Ready"}});
  ASSERT_FALSE(upper);
  EXPECT_EQ(upper.error(), std::string("unknown variant `Ready`") + kUnknownVariantTail);
  auto number = read_request(json{{"action", 1.5}});
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error(), "invalid type: floating point `1.5`, expected variant identifier");
}

TEST(RequestActionTest, OrderMatchesTheVariant) {
  auto request = read_request(json::parse(R"(["message",1])"));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->action.index(), 7u);
  EXPECT_EQ(std::variant_size_v<Request::Action>, std::size(kRequestActionNames));
}

TEST(RequestActionTest, ExpectedFormTexts) {
  EXPECT_EQ(describe_request(), "internally tagged enum Request");
  EXPECT_EQ(describe_request_display(), "struct variant Request::Display");
  EXPECT_EQ(describe_request_notes_display(), "struct variant Request::NotesDisplay");
  EXPECT_EQ(describe_request_message(), "struct variant Request::Message");
}

}  // namespace
}  // namespace velto::presentation
