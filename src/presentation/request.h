// `Request`: what a presentation page asks of the companion through the page
// command `presenter_request`, and its reader.
//
// The argument "request" is an object tagged by "action" ({"action":
// "display", "id": "0:0:DP-1"}; members that the action does not take are
// ignored), or an array of the action and then its one field, if it has one
// (["display", "0:0:DP-1"], ["ready"]).
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "platform/base/result.h"

namespace velto::presentation {

struct Request {
  struct Displays {  // "displays": list the displays and the current choice
    bool operator==(const Displays&) const = default;
  };
  struct Display {  // "display": put the slides on the display with this id
    std::string id;
    bool operator==(const Display&) const = default;
  };
  struct NotesDisplay {  // "notesDisplay": put the notes on the display with this id
    std::string id;
    bool operator==(const NotesDisplay&) const = default;
  };
  struct Fullscreen {  // "fullscreen": switch the slides window's full screen
    bool operator==(const Fullscreen&) const = default;
  };
  struct Presenter {  // "presenter": bring up the presenter window
    bool operator==(const Presenter&) const = default;
  };
  struct Ready {  // "ready": the calling page is ready
    bool operator==(const Ready&) const = default;
  };
  struct End {  // "end": end the presentation
    bool operator==(const End&) const = default;
  };
  struct Message {  // "message": hand the payload to the page in the other window
    nlohmann::json payload;
    bool operator==(const Message&) const = default;
  };

  // In declaration order; the index is that of the action name in kActionNames.
  using Action =
      std::variant<Displays, Display, NotesDisplay, Fullscreen, Presenter, Ready, End, Message>;

  Action action;

  bool operator==(const Request&) const = default;
};

// The JSON names of the actions, in the order of Request::Action.
inline constexpr std::string_view kRequestActionNames[] = {
    "displays", "display", "notesDisplay", "fullscreen", "presenter", "ready", "end", "message"};

// Reads the value of the command's "request" argument. Errors are the
// reader's texts, e.g. "missing field `id`", "unknown variant `Display`,
// expected one of `displays`, …", "invalid length 0, expected struct variant
// Request::Display with 1 element"; the command wraps them in its
// invalid-arguments text.
[[nodiscard]] Result<Request> read_request(const nlohmann::json& request);

// How the request and its variants with fields are named in reading errors.
constexpr std::string_view describe_request() {
  return "internally tagged enum Request";
}
constexpr std::string_view describe_request_display() {
  return "struct variant Request::Display";
}
constexpr std::string_view describe_request_notes_display() {
  return "struct variant Request::NotesDisplay";
}
constexpr std::string_view describe_request_message() {
  return "struct variant Request::Message";
}

}  // namespace velto::presentation
