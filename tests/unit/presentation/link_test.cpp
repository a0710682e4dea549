// Presentation link: the accepted forms, every refusal message, and the
// query rewrite (session, native, format, view, untouched pairs, fragment).
#include "src/presentation/link.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/base/uuid.h"

namespace velto::presentation {
namespace {

constexpr std::string_view kRandom = "RANDOM";
constexpr std::string_view kGivenSession = "01234567-89ab-cdef-0123-456789abcdef";

struct LinkCase {
  const char* name;
  std::string input;
  // Either the expected href (with kRandom where a new session must appear)…
  std::string href;
  std::optional<std::string> ticket;
  // …or the expected message.
  std::string_view error;
};

std::string present(std::string_view query) {
  return "https://velto.example/projects/abc/present" + std::string(query);
}

// A velto-present link wrapping `inner` (form-encoded) plus `tail`.
std::string wrap(std::string_view inner, std::string_view tail = "") {
  std::string out = "velto-present://open?url=";
  platform::append_form_urlencoded(out, inner);
  out += tail;
  return out;
}

const std::string kDefaultQuery = "?session=RANDOM&native=desktop&format=svg";

std::vector<LinkCase> cases() {
  const std::string given = "?session=" + std::string(kGivenSession);
  return {
      // Accepted forms.
      {"direct https", present(""), present(kDefaultQuery), std::nullopt, {}},
      {"wrapped with ticket",
       wrap(present("?format=pdf"), "&ticket=t-1"),
       present("?format=pdf&session=RANDOM&native=desktop"),
       "t-1",
       {}},
      {"wrapped without ticket", wrap(present("")), present(kDefaultQuery), std::nullopt, {}},
      {"empty ticket is a ticket", wrap(present(""), "&ticket="), present(kDefaultQuery), "", {}},
      {"last url and ticket win",
       "velto-present://open?url=https%3A%2F%2Fa.example%2Fprojects%2Fone%2Fpresent&ticket=a&url=" +
           std::string("https%3A%2F%2Fb.example%2Fprojects%2Ftwo%2Fpresent&ticket=b"),
       "https://b.example/projects/two/present" + kDefaultQuery,
       "b",
       {}},
      {"port path and user info beside open",
       "velto-present://me:pw@open:99/some/path?x=1&url=" +
           std::string("https%3A%2F%2Fvelto.example%2Fprojects%2Fabc%2Fpresent&ticket=z"),
       present(kDefaultQuery),
       "z",
       {}},
      {"direct link keeps its ticket pair",
       present("?ticket=abc"),
       present("?ticket=abc&session=RANDOM&native=desktop&format=svg"),
       std::nullopt,
       {}},
      {"http localhost with port",
       "http://localhost:8080/projects/abc/present",
       "http://localhost:8080/projects/abc/present" + kDefaultQuery,
       std::nullopt,
       {}},
      {"upper-case scheme and localhost",
       "HTTP://LOCALHOST/projects/abc/present",
       "http://localhost/projects/abc/present" + kDefaultQuery,
       std::nullopt,
       {}},
      {"short IPv4 loopback",
       "http://127.1/projects/abc/present",
       "http://127.0.0.1/projects/abc/present" + kDefaultQuery,
       std::nullopt,
       {}},
      {"full IPv6 loopback",
       "http://[0:0:0:0:0:0:0:1]:3000/projects/abc/present",
       "http://[::1]:3000/projects/abc/present" + kDefaultQuery,
       std::nullopt,
       {}},
      {"https on any host and port",
       "https://192.0.2.7:8443/projects/abc/present",
       "https://192.0.2.7:8443/projects/abc/present" + kDefaultQuery,
       std::nullopt,
       {}},
      {"surrounding spaces dropped",
       "  " + present("") + "\n",
       present(kDefaultQuery),
       std::nullopt,
       {}},
      {"project id characters",
       "https://velto.example/projects/a-b_9/present",
       "https://velto.example/projects/a-b_9/present" + kDefaultQuery,
       std::nullopt,
       {}},
      {"dot segments resolved first",
       "https://velto.example/projects/x/../abc/./present",
       present(kDefaultQuery),
       std::nullopt,
       {}},

      // Session forms.
      {"session hyphenated",
       present(given),
       present(given + "&native=desktop&format=svg"),
       std::nullopt,
       {}},
      {"session 32 upper-case hex",
       present("?session=0123456789ABCDEF0123456789ABCDEF"),
       present(given + "&native=desktop&format=svg"),
       std::nullopt,
       {}},
      {"session braced",
       present("?session=%7B01234567-89AB-cdef-0123-456789abcdef%7D"),
       present(given + "&native=desktop&format=svg"),
       std::nullopt,
       {}},
      {"session URN",
       present("?session=urn:uuid:01234567-89ab-cdef-0123-456789abcdef"),
       present(given + "&native=desktop&format=svg"),
       std::nullopt,
       {}},
      {"session not a UUID", present("?session=1234"), present(kDefaultQuery), std::nullopt, {}},
      {"last session wins",
       present("?session=bad&session=0123456789abcdef0123456789abcdef"),
       present(given + "&native=desktop&format=svg"),
       std::nullopt,
       {}},

      // Format, view, native, untouched pairs, fragment.
      {"format pdf",
       present("?format=pdf"),
       present("?format=pdf&session=RANDOM&native=desktop"),
       std::nullopt,
       {}},
      {"view removed native replaced last build kept",
       present("?build=1&view=slides&native=web&build=2&view=presenter"),
       present("?build=2&native=desktop&session=RANDOM&format=svg"),
       std::nullopt,
       {}},
      {"canonical re-encoding",
       present("?a=b%20c&t=~&flag&&q=x+y%2By"),
       present("?a=b+c&t=%7E&flag=&q=x+y%2By&session=RANDOM&native=desktop&format=svg"),
       std::nullopt,
       {}},
      {"fragment kept",
       present("?x=1#slide-3"),
       present("?x=1&session=RANDOM&native=desktop&format=svg#slide-3"),
       std::nullopt,
       {}},
      {"fragment kept without query",
       present("#notes"),
       present(kDefaultQuery + "#notes"),
       std::nullopt,
       {}},

      // Refusals, in the order the checks run.
      {"not a URL", "not a link", {}, std::nullopt, kNotALinkMessage},
      {"empty text", "", {}, std::nullopt, kNotALinkMessage},
      {"relative path", "/projects/abc/present", {}, std::nullopt, kNotALinkMessage},
      {"wrapped without url",
       "velto-present://open?ticket=abc",
       {},
       std::nullopt,
       kMissingLinkMessage},
      {"wrapped without query", "velto-present://open", {}, std::nullopt, kMissingLinkMessage},
      {"wrapped empty url", "velto-present://open?url=", {}, std::nullopt, kInvalidLinkMessage},
      {"wrapped relative url",
       "velto-present://open?url=%2Fprojects%2Fabc%2Fpresent",
       {},
       std::nullopt,
       kInvalidLinkMessage},
      {"wrapped twice", wrap(wrap(present(""))), {}, std::nullopt, kHttpsRequiredMessage},
      {"host OPEN in capitals",
       "velto-present://OPEN?url=" + wrap(present("")).substr(25),
       {},
       std::nullopt,
       kHttpsRequiredMessage},
      {"other host", "velto-present://close?url=x", {}, std::nullopt, kHttpsRequiredMessage},
      {"no host", "velto-present:open?url=x", {}, std::nullopt, kHttpsRequiredMessage},
      {"http elsewhere",
       "http://velto.example/projects/abc/present",
       {},
       std::nullopt,
       kHttpsRequiredMessage},
      {"localhost with final dot",
       "http://localhost./projects/abc/present",
       {},
       std::nullopt,
       kHttpsRequiredMessage},
      {"other loopback address",
       "http://127.0.0.2/projects/abc/present",
       {},
       std::nullopt,
       kHttpsRequiredMessage},
      {"ftp", "ftp://velto.example/projects/abc/present", {}, std::nullopt, kHttpsRequiredMessage},
      {"user name",
       "https://me@velto.example/projects/abc/present",
       {},
       std::nullopt,
       kHttpsRequiredMessage},
      {"password without user name",
       "https://:secret@velto.example/projects/abc/present",
       {},
       std::nullopt,
       kHttpsRequiredMessage},
      {"path 17 bytes",
       "https://velto.example/projects/present",
       {},
       std::nullopt,
       kNotAPresentationMessage},
      {"final slash",
       "https://velto.example/projects/abc/present/",
       {},
       std::nullopt,
       kNotAPresentationMessage},
      {"other prefix",
       "https://velto.example/project/abcd/present",
       {},
       std::nullopt,
       kNotAPresentationMessage},
      {"empty project",
       "https://velto.example/projects//present",
       {},
       std::nullopt,
       kInvalidProjectMessage},
      {"short project",
       "https://velto.example/projects/ab/present",
       {},
       std::nullopt,
       kInvalidProjectMessage},
      {"dot in project",
       "https://velto.example/projects/a.b/present",
       {},
       std::nullopt,
       kInvalidProjectMessage},
      {"slash in project",
       "https://velto.example/projects/a/b/present",
       {},
       std::nullopt,
       kInvalidProjectMessage},
      {"escape in project",
       "https://velto.example/projects/%41bc/present",
       {},
       std::nullopt,
       kInvalidProjectMessage},
      {"format upper case", present("?format=PDF"), {}, std::nullopt, kUnsupportedFormatMessage},
      {"format empty", present("?format="), {}, std::nullopt, kUnsupportedFormatMessage},
      {"format other", present("?format=png&view=x"), {}, std::nullopt, kUnsupportedFormatMessage},
      {"earliest failure reported",
       "http://velto.example/projects/a/present?format=x",
       {},
       std::nullopt,
       kHttpsRequiredMessage},
  };
}

// Replaces a fresh session value by kRandom after checking that it is a
// lower-case hyphenated version-4 UUID.
std::string mask_random_session(std::string href, bool expect_random) {
  const std::size_t at = href.find("session=");
  if (at == std::string::npos || !expect_random) return href;
  const std::string value = href.substr(at + 8, 36);
  auto uuid = platform::parse_uuid(value);
  EXPECT_TRUE(uuid.has_value()) << value;
  if (uuid) {
    EXPECT_EQ(platform::format_uuid(*uuid), value);
    EXPECT_EQ(uuid->bytes[6] >> 4, 4) << value;
    EXPECT_EQ(uuid->bytes[8] & 0xC0, 0x80) << value;
  }
  return href.replace(at + 8, 36, kRandom);
}

TEST(PresentationLink, Table) {
  for (const LinkCase& test : cases()) {
    SCOPED_TRACE(test.name);
    auto link = parse_presentation_link(test.input);
    if (!test.error.empty()) {
      ASSERT_FALSE(link.has_value()) << link->url.href();
      EXPECT_EQ(link.error(), test.error);
      continue;
    }
    ASSERT_TRUE(link.has_value()) << link.error();
    const bool random = test.href.find(kRandom) != std::string::npos;
    EXPECT_EQ(mask_random_session(std::string(link->url.href()), random), test.href);
    EXPECT_EQ(link->ticket, test.ticket);
  }
}

TEST(PresentationLink, NewSessionDiffersOnEveryCall) {
  auto first = parse_presentation_link(present("?session=nope"));
  auto second = parse_presentation_link(present("?session=nope"));
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->url.href(), second->url.href());
}

TEST(PresentationLink, ResultIsAParsedUrlWithItsParts) {
  auto link = parse_presentation_link(wrap("https://Velto.Example:444/projects/abc/present#f"));
  ASSERT_TRUE(link.has_value()) << link.error();
  EXPECT_EQ(link->url.hostname(), "velto.example");
  EXPECT_EQ(link->url.port(), 444);
  EXPECT_EQ(link->url.pathname(), "/projects/abc/present");
  EXPECT_EQ(link->url.fragment(), "f");
  const auto pairs = platform::parse_query_pairs(*link->url.query());
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0].first, "session");
  EXPECT_EQ(pairs[1], (platform::QueryPair{"native", "desktop"}));
  EXPECT_EQ(pairs[2], (platform::QueryPair{"format", "svg"}));
}

}  // namespace
}  // namespace velto::presentation
