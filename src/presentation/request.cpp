// Declaration of `Request` as a tagged JSON record, and its readers.
#include "src/presentation/request.h"

#include "platform/json/record_reader.h"

namespace velto::presentation {

constexpr platform::JsonField<Request::Display> kDisplayFields[] = {
    platform::json_required<&Request::Display::id>("id"),
};
constexpr platform::JsonRecord<Request::Display> json_record(std::type_identity<Request::Display>) {
  return {describe_request_display(), kDisplayFields};
}

constexpr platform::JsonField<Request::NotesDisplay> kNotesDisplayFields[] = {
    platform::json_required<&Request::NotesDisplay::id>("id"),
};
constexpr platform::JsonRecord<Request::NotesDisplay> json_record(
    std::type_identity<Request::NotesDisplay>) {
  return {describe_request_notes_display(), kNotesDisplayFields};
}

constexpr platform::JsonField<Request::Message> kMessageFields[] = {
    platform::json_required<&Request::Message::payload>("payload"),
};
constexpr platform::JsonRecord<Request::Message> json_record(std::type_identity<Request::Message>) {
  return {describe_request_message(), kMessageFields};
}

using Action = Request::Action;

constexpr platform::JsonCase<Action> kActionCases[] = {
    platform::json_case<Request::Displays, Action>(kRequestActionNames[0]),
    platform::json_case<Request::Display, Action>(kRequestActionNames[1]),
    platform::json_case<Request::NotesDisplay, Action>(kRequestActionNames[2]),
    platform::json_case<Request::Fullscreen, Action>(kRequestActionNames[3]),
    platform::json_case<Request::Presenter, Action>(kRequestActionNames[4]),
    platform::json_case<Request::Ready, Action>(kRequestActionNames[5]),
    platform::json_case<Request::End, Action>(kRequestActionNames[6]),
    platform::json_case<Request::Message, Action>(kRequestActionNames[7]),
};
static_assert(std::size(kActionCases) == std::variant_size_v<Action>);

constexpr platform::JsonTaggedUnion<Action> json_tagged_union(std::type_identity<Action>) {
  return {describe_request(), "action", "variant identifier", kActionCases};
}

Result<Request> read_request(const nlohmann::json& request) {
  Request out;
  VELTO_TRY(platform::read_json_value_into(request, out.action));
  return out;
}

}  // namespace velto::presentation
