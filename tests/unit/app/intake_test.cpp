// Link rules of the intake and the launch error script.
#include "src/main/intake.h"

#include <gtest/gtest.h>

#include "src/presentation/launch.h"

namespace velto::app {
namespace {

TEST(FindLinkArgument, FirstQualifyingArgumentAfterTheProgram) {
  using Args = std::vector<std::string>;
  struct Case {
    Args args;
    std::optional<std::string> link;
  } cases[] = {
      {{"velto-presenter"}, std::nullopt},
      {{"https://x/p"}, std::nullopt},  // the program itself is never a link
      {{"p", "https://a/projects/1/present"}, "https://a/projects/1/present"},
      {{"p", "--flag", "velto-present://open?url=x"}, "velto-present://open?url=x"},
      {{"p", "http://"}, "http://"},
      {{"p", "HTTPS://a/b"}, std::nullopt},
      {{"p", "VELTO-PRESENT://open"}, std::nullopt},
      {{"p", "ftp://a", "http://b/", "https://c/"}, "http://b/"},
      {{"p", "https:/a"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_link_argument(c.args), c.link);
}

TEST(FindLinkArgument, AnArgumentThatIsNotTextIsNeverALink) {
  using Args = std::vector<std::string>;
  struct Case {
    Args args;
    std::optional<std::string> link;
  } cases[] = {
      // Invalid UTF-8 on the command line: a lone byte, a truncated
      // sequence, an overlong form, a surrogate.
      {{"p", "https://a/projects/\xFF/present"}, std::nullopt},
      {{"p", "velto-present://open?url=\xC3"}, std::nullopt},
      {{"p", "https://a/\xC0\xAF"}, std::nullopt},
      {{"p", "https://a/\xED\xA0\x80"}, std::nullopt},
      // A later start's argument arrives with its bad bytes replaced.
      {{"p", "https://a/projects/\xEF\xBF\xBD/present"}, std::nullopt},
      // The next argument that is text is taken.
      {{"p", "https://bad/\xFE", "https://good/"}, "https://good/"},
      {{"p", "https://a/caf\xC3\xA9"}, "https://a/caf\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(find_link_argument(c.args), c.link) << c.args[1];
}

TEST(LinkTextArguments, EmptiesArgumentsThatAreNotTextAndKeepsTheCount) {
  const std::vector<std::string> args = {"prog\xFF", "velto-present://open?url=\xFF", "--flag",
                                         "x\xEF\xBF\xBDy", "https://a/"};
  EXPECT_EQ(link_text_arguments(args),
            (std::vector<std::string>{"prog\xFF", "", "--flag", "", "https://a/"}));
}

TEST(DeepLinkPayload, OnlyAnArrayOfAbsoluteUrlsIsTaken) {
  using Links = std::vector<std::string>;
  struct Case {
    const char* payload;
    std::optional<Links> links;
  } cases[] = {
      {R"(["velto-present://open?url=a"])", Links{"velto-present://open?url=a"}},
      {" \t\r\n[\"https://a/\", \"https://b/\"]\n ", Links{"https://a/", "https://b/"}},
      {R"([])", Links{}},
      {R"(["VELTO-PRESENT://open"])", Links{"velto-present://open"}},
      {"", std::nullopt},
      {R"("velto-present://open")", std::nullopt},
      {R"({"url": "https://a/"})", std::nullopt},
      {R"(["https://a/", 1])", std::nullopt},
      {R"(["https://a/", "not a url"])", std::nullopt},
      {R"(["https://a/"] x)", std::nullopt},
      {R"(["https://a/"][])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_deep_link_payload(c.payload), c.links) << c.payload;
}

TEST(LaunchErrorScript, MessageIsWrittenAsACompactJsonString) {
  EXPECT_EQ(presentation::launch_error_script("Invalid launch ticket"),
            R"(window.__VELTO_SHOW_ERROR__?.("Invalid launch ticket"))");
  EXPECT_EQ(presentation::launch_error_script("a\"b\\c\nd\te\x01<b>é"),
            "window.__VELTO_SHOW_ERROR__?.(\"a\\\"b\\\\c\\nd\\te\\u0001<b>é\")");
}

}  // namespace
}  // namespace velto::app
