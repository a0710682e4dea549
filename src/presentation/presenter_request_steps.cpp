// The parts of a presenter request that need no driver: the page membership
// rule, the relayed payload's text, the full-screen flip and the "displays"
// answer.
#include "src/presentation/presenter_request_steps.h"

#include "src/presentation/link.h"

namespace velto::presentation {

std::string request_argument_error(std::string_view message) {
  return "invalid args `" + std::string(kRequestArgument) + "` for command `" +
         std::string(kPresenterRequestCommand) + "`: " + std::string(message);
}

Result<Request> read_request_argument(Result<const nlohmann::json*> member) {
  const nlohmann::json* value = VELTO_TRY(std::move(member));
  auto request = read_request(*value);
  if (!request) return fail(request_argument_error(request.error()));
  return request;
}

bool is_presentation_page(std::string_view label, const platform::Url& page,
                          const OpenPresentation& open) {
  if (label != kPresenterLabel && label != kSlidesLabel) return false;
  if (!platform::same_origin(platform::url_origin(page), platform::url_origin(open.url))) {
    return false;
  }
  if (page.pathname() != open.url.pathname()) return false;
  return page_has_session(page, open.session);
}

Status check_presentation_page(std::string_view label, const PageUrls& page,
                               const OpenPresentation& open) {
  for (const std::string* url : {&page.document, &page.address}) {
    auto parsed = VELTO_TRY(platform::Url::parse(*url));
    if (!is_presentation_page(label, parsed, open)) return fail(kNotPresentationMember);
  }
  return {};
}

Result<std::string> relay_payload_json(const nlohmann::json& payload) {
  // Strings that are not UTF-8 cannot come from a page's JSON; should one get
  // here all the same it is written with U+FFFD rather than thrown about.
  const std::string compact =
      payload.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
  if (compact.size() > kMaxMessageBytes) return fail(kMessageTooLarge);

  // Outside strings compact JSON holds none of these bytes, so every match is
  // inside a string, where a \u escape stands for the same character.
  std::string out;
  out.reserve(compact.size() + 16);
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '\xE2' && i + 2 < compact.size() && compact[i + 1] == '\x80' &&
               (compact[i + 2] == '\xA8' || compact[i + 2] == '\xA9')) {
      out += compact[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

Status toggle_fullscreen(Runtime& runtime) {
  auto guard = VELTO_TRY(state_lock_or_error(runtime.lock()));
  auto& record = guard.record();
  if (!record) return fail(kNoPresentation);
  record->fullscreen = !record->fullscreen;
  return {};
}

bool display_choice_changed(const OpenPresentation& before, const OpenPresentation& after) {
  return before.slide_display != after.slide_display ||
         before.notes_display != after.notes_display || before.displays != after.displays;
}

nlohmann::json displays_answer(const std::vector<NativeDisplay>& listed,
                               const OpenPresentation& fresh) {
  auto id_or_null = [](const std::optional<std::string>& id) {
    return id ? nlohmann::json(*id) : nlohmann::json(nullptr);
  };
  return nlohmann::json{{"screens", serialize_displays(listed)},
                        {"selected", id_or_null(fresh.slide_display)},
                        {"presenterSelected", id_or_null(fresh.notes_display)}};
}

}  // namespace velto::presentation
