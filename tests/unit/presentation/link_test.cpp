// Presentation link: the accepted forms, every refusal message, the query
// rewrite (session, native, format, view, untouched pairs, fragment), the
// values read from it once (session, format, build, the display wishes), and
// the window URLs made from it.
#include "src/presentation/link.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/base/uuid.h"
#include "platform/url/form_urlencoded.h"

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
    // What the link carries is what its rewritten URL says, read once.
    auto value = [&](std::string_view name) -> std::optional<std::string> {
      for (auto& [key, text] : platform::parse_query_pairs(link->url.query().value_or(""))) {
        if (key == name) return text;
      }
      return std::nullopt;
    };
    EXPECT_EQ(value("session"), link->session);
    EXPECT_EQ(value("format"), link->format);
    EXPECT_EQ(value("build"), link->build);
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

TEST(PresentationLink, CarriesTheDecodedValuesOfItsQuery) {
  auto link = parse_presentation_link(
      present("?build=a+b%21&format=pdf&session=" + std::string(kGivenSession)));
  ASSERT_TRUE(link.has_value()) << link.error();
  EXPECT_EQ(link->session, kGivenSession);
  EXPECT_EQ(link->format, "pdf");
  EXPECT_EQ(link->build, "a b!");

  auto plain = parse_presentation_link(present(""));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->format, "svg");
  EXPECT_EQ(plain->build, std::nullopt);
  EXPECT_TRUE(platform::parse_uuid(plain->session).has_value()) << plain->session;

  // A name given twice keeps the last value, as the rewritten URL does.
  auto repeated = parse_presentation_link(present("?build=1&build=2&format=svg&%66ormat=%70df"));
  ASSERT_TRUE(repeated.has_value());
  EXPECT_EQ(repeated->build, "2");
  EXPECT_EQ(repeated->format, "pdf");
  // Names are compared exactly: another letter case is just another pair.
  auto other_case = parse_presentation_link(present("?Format=pdf&Build=1"));
  ASSERT_TRUE(other_case.has_value());
  EXPECT_EQ(other_case->format, "svg");
  EXPECT_EQ(other_case->build, std::nullopt);
  auto bare = parse_presentation_link(present("?build"));
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->build, "");
}

// ---- the display wishes ------------------------------------------------------

std::string description(int left, int top, int width, int height, int index, int count) {
  std::string out;
  platform::append_form_urlencoded(
      out, R"({"left":)" + std::to_string(left) + R"(,"top":)" + std::to_string(top) +
               R"(,"width":)" + std::to_string(width) + R"(,"height":)" + std::to_string(height) +
               R"(,"index":)" + std::to_string(index) + R"(,"count":)" + std::to_string(count) +
               "}");
  return out;
}

struct Wishes {
  std::optional<BrowserDisplay> slide;
  std::optional<BrowserDisplay> notes;
};

Wishes wishes_in(const std::string& query) {
  auto link = parse_presentation_link(present("?" + query));
  EXPECT_TRUE(link.has_value()) << query;
  if (!link) return {};
  return {link->slide_display, link->notes_display};
}

TEST(PresentationLinkWishes, EachKeyReadsItsDescription) {
  const BrowserDisplay b{1920, 0, 1920, 1080, 1, 2};
  const BrowserDisplay a{0, 0, 1920, 1080, 0, 2};
  auto both = wishes_in("slideDisplay=" + description(1920, 0, 1920, 1080, 1, 2) +
                        "&x=1&notesDisplay=" + description(0, 0, 1920, 1080, 0, 2));
  EXPECT_EQ(both.slide, b);
  EXPECT_EQ(both.notes, a);
  // The array form, with '+' as a space in the decoded value.
  EXPECT_EQ(wishes_in("slideDisplay=%5B1920,+0,1920,1080,1,2%5D").slide, b);
  // A percent-encoded name is decoded before comparing; the key is exact.
  EXPECT_EQ(wishes_in("slide%44isplay=" + description(1920, 0, 1920, 1080, 1, 2)).slide, b);
  EXPECT_EQ(wishes_in("slidedisplay=" + description(1920, 0, 1920, 1080, 1, 2)).slide,
            std::nullopt);
  EXPECT_EQ(wishes_in("SlideDisplay=" + description(1920, 0, 1920, 1080, 1, 2)).slide,
            std::nullopt);
  // Missing, empty and valueless pairs are no wish.
  EXPECT_EQ(wishes_in("").slide, std::nullopt);
  EXPECT_EQ(wishes_in("slideDisplay").slide, std::nullopt);
  EXPECT_EQ(wishes_in("slideDisplay=&notesDisplay=").notes, std::nullopt);
}

TEST(PresentationLinkWishes, ARepeatedKeyKeepsItsLastValueUsableOrNot) {
  const std::string b = description(1920, 0, 1920, 1080, 1, 2);
  const std::string a = description(0, 0, 1920, 1080, 0, 2);
  EXPECT_EQ(wishes_in("slideDisplay=garbage&slideDisplay=" + b).slide,
            (BrowserDisplay{1920, 0, 1920, 1080, 1, 2}));
  EXPECT_EQ(wishes_in("slideDisplay=" + b + "&slideDisplay=" + a).slide,
            (BrowserDisplay{0, 0, 1920, 1080, 0, 2}));
  EXPECT_EQ(wishes_in("slideDisplay=" + b + "&slideDisplay=garbage").slide, std::nullopt);
}

TEST(PresentationLinkWishes, UnreadableDescriptionsAreNoWish) {
  for (const char* value : {
           "%5B0,0,1920,1080,0%5D",      // five elements
           "%5B0,0,1920,1080,0,1,2%5D",  // seven
           "%5B0,0,1920,1080,1.5,2%5D",  // index with a fraction
           "%5B0,0,1920,1080,-1,2%5D",   // negative index
           "%5B0,0,1920,1080,0,1%5Dx",   // text after the value
           "%7B%22left%22%3A0%2C%22left%22%3A0%2C%22top%22%3A0%2C%22width%22%3A1920%2C"
           "%22height%22%3A1080%2C%22index%22%3A0%2C%22count%22%3A1%7D",  // repeated key
           "%7B%22top%22%3A0%2C%22width%22%3A1920%2C%22height%22%3A1080%2C%22index%22%3A0%2C"
           "%22count%22%3A1%7D",  // missing key
       }) {
    EXPECT_EQ(wishes_in(std::string("notesDisplay=") + value).notes, std::nullopt) << value;
  }
  EXPECT_EQ(wishes_in("notesDisplay=%5B0,0,1920,1080,0,1%5D").notes,
            (BrowserDisplay{0, 0, 1920, 1080, 0, 1}));
}

// ---- the window URLs ---------------------------------------------------------

TEST(PresentationWindowUrl, ViewIsTheLabelAfterEveryOtherPairInOrder) {
  struct Case {
    const char* name;
    std::string url;
    std::string label;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"three pairs", "https://v.example/projects/a/present?session=s&native=desktop&format=svg",
       "slides",
       "https://v.example/projects/a/present?session=s&native=desktop&format=svg&view=slides"},
      {"every view dropped, also an escaped one",
       "https://v.example/p?view=a&x=1&%76iew=b&view&y=2", "presenter",
       "https://v.example/p?x=1&y=2&view=presenter"},
      {"another letter case stays", "https://v.example/p?View=a&VIEW=b", "slides",
       "https://v.example/p?View=a&VIEW=b&view=slides"},
      {"values re-encoded", "https://v.example/p?q=a%20b%26c&r=x+y&s=%2A-._~", "slides",
       "https://v.example/p?q=a+b%26c&r=x+y&s=*-._%7E&view=slides"},
      {"pairs decoded, empty pieces dropped",
       "https://v.example/p?a=1+2&&view=x&b=%E2%82%AC&c&=d&view", "slides",
       "https://v.example/p?a=1+2&b=%E2%82%AC&c=&=d&view=slides"},
      {"no query, fragment kept", "http://127.0.0.1:8080/p#top", "presenter",
       "http://127.0.0.1:8080/p?view=presenter#top"},
  };
  for (const auto& c : cases) {
    auto url = platform::Url::parse(c.url);
    ASSERT_TRUE(url.has_value()) << c.name;
    EXPECT_EQ(presentation_window_url(*url, c.label).href(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace velto::presentation
