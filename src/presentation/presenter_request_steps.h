// The steps of a presenter request: the membership check of the calling page
// and the eight actions, written over a driver so that they run against fakes
// in tests and against the shell in the program (presenter_request.cpp).
//
// A request works on copies of the open-presentation record: the opening copy
// taken first, and fresh copies taken where an action has changed the record.
// The Runtime lock is never held across steps. Each failing step ends the
// request with its text; what was done before it stays done.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/result.h"
#include "platform/url/url.h"
#include "src/presentation/display_record.h"
#include "src/presentation/placement.h"
#include "src/presentation/request.h"
#include "src/presentation/state.h"

namespace velto::presentation {

inline constexpr const char* kNotPresentationMember =
    "This window is not part of the active presentation";
inline constexpr const char* kMessageTooLarge = "Presentation message is too large";
// The longest relayed payload, counted in bytes of its compact JSON text.
inline constexpr std::size_t kMaxMessageBytes = 16384;
inline constexpr int kEndExitCode = 0;
inline constexpr std::string_view kPresenterRequestCommand = "presenter_request";
inline constexpr std::string_view kRequestArgument = "request";

// The command's "request" argument as a Request, from the shell's lookup of
// the member: the lookup's failure (already the shell's invalid-arguments
// text) as it is, or "invalid args `request` for command
// `presenter_request`: " followed by the reader's message.
[[nodiscard]] Result<Request> read_request_argument(Result<const nlohmann::json*> member);

// The same wrapping for a reader's (or the argument lookup's) message.
std::string request_argument_error(std::string_view message);

// Whether a window labelled `label` showing `page` belongs to the open
// presentation: the label is "presenter" or "slides", the page has the
// presentation's origin and exactly its path, and some "session" pair of its
// query (decoded; every pair is looked at) equals the session.
bool is_presentation_page(std::string_view label, const platform::Url& page,
                          const OpenPresentation& open);

// What a page is judged by: the URL of the document the window committed (a
// load still in progress never counts) and the address the view shows now,
// which the page can rewrite without loading (history.replaceState).
struct PageUrls {
  std::string document;
  std::string address;
};

// Both URLs of `page` must be presentation pages for `label`: the parser's
// text for one that does not parse, else kNotPresentationMember.
[[nodiscard]] Status check_presentation_page(std::string_view label, const PageUrls& page,
                                             const OpenPresentation& open);

// The payload as compact JSON with sorted keys, ready to be written into a
// script: U+2028, U+2029 and '<' inside strings are written as \u escapes, so
// the text is still the same JSON value and also a script expression that
// nothing inside it can end ("</script>", line terminators). Fails with
// "Presentation message is too large" when the compact text, before those
// escapes, is longer than kMaxMessageBytes.
[[nodiscard]] Result<std::string> relay_payload_json(const nlohmann::json& payload);

// Flips the open presentation's full-screen flag under the lock.
[[nodiscard]] Status toggle_fullscreen(Runtime& runtime);

// The ids and the display list differ between two copies of the record.
bool display_choice_changed(const OpenPresentation& before, const OpenPresentation& after);

// The answer to "displays": {"presenterSelected", "screens", "selected"}.
nlohmann::json displays_answer(const std::vector<NativeDisplay>& listed,
                               const OpenPresentation& fresh);

// Runs one request for the window labelled `caller_label`. A Driver has a
// `Window` type and:
//   Result<OpenPresentation> current_presentation();
//   Result<PageUrls> caller_page();            // the calling page's URLs
//   Result<std::vector<NativeDisplay>> list_displays();
//   Result<std::vector<NativeDisplay>> choose_displays();
//   Status set_slide_display(std::string); Status set_notes_display(std::string);
//   Status clear_fullscreen(); Status toggle_fullscreen();
//   Status mark_window_ready(bool presenter);
//   Status apply_display_layout(); Status save_display_preferences();
//   Status open_slides_window(OpenPresentation record);
//   std::optional<Window> window(std::string_view label);
//   Status place(const Window&, std::optional<NativeDisplay> target);
//   Status show(const Window&); Status focus(const Window&);
//   Result<PageUrls> page_of(const Window&);   // the URLs of a window's page now
//   Status relay(const Window&, const std::string& payload_json);
//   void exit(int code);
template <class Driver>
[[nodiscard]] Result<nlohmann::json> run_presenter_request(Driver& driver,
                                                           std::string_view caller_label,
                                                           Request request);

// ---- implementation -----------------------------------------------------------------

namespace detail {

template <class Driver>
Status check_presentation_member(Driver& driver, std::string_view caller_label,
                                 const OpenPresentation& open) {
  auto page = VELTO_TRY(driver.caller_page());
  return check_presentation_page(caller_label, page, open);
}

template <class Driver>
Result<nlohmann::json> run_displays(Driver& driver, const OpenPresentation& opening) {
  auto listed = VELTO_TRY(driver.choose_displays());
  auto fresh = VELTO_TRY(driver.current_presentation());
  if (display_choice_changed(opening, fresh)) {
    VELTO_TRY(driver.apply_display_layout());
  }
  return displays_answer(listed, fresh);
}

template <class Driver>
Result<nlohmann::json> run_choose(Driver& driver, std::string id, bool notes) {
  auto listed = VELTO_TRY(driver.list_displays());
  // The slides may take the only display; the notes need a second one.
  if ((notes && listed.size() < 2) || !has_display_id(listed, id)) {
    return fail(kSelectedDisplayDisconnected);
  }
  VELTO_TRY(notes ? driver.set_notes_display(std::move(id))
                  : driver.set_slide_display(std::move(id)));
  VELTO_TRY(driver.apply_display_layout());
  VELTO_TRY(driver.save_display_preferences());
  return nullptr;
}

template <class Driver>
Result<nlohmann::json> run_fullscreen(Driver& driver) {
  VELTO_TRY(driver.toggle_fullscreen());
  auto fresh = VELTO_TRY(driver.current_presentation());
  auto slides = driver.window(kSlidesLabel);
  if (!slides) return fail(kSlideWindowUnavailable);
  if (!fresh.fullscreen) {
    VELTO_TRY(driver.place(*slides, std::nullopt));
    return nullptr;
  }
  auto listed = VELTO_TRY(driver.list_displays());
  auto target = take_display_by_id(std::move(listed), fresh.slide_display);
  if (!target) return fail(kDisplayDisconnected);
  VELTO_TRY(driver.place(*slides, std::move(*target)));
  return nullptr;
}

template <class Driver>
Result<nlohmann::json> run_presenter(Driver& driver, const OpenPresentation& opening) {
  auto presenter = driver.window(kPresenterLabel);
  if (!presenter) return fail(kNotesWindowUnavailable);
  if (!opening.notes_display) {
    // Best effort: the presenter window comes up whatever the slides did.
    if (auto slides = driver.window(kSlidesLabel)) (void)driver.place(*slides, std::nullopt);
    VELTO_TRY(driver.clear_fullscreen());
  }
  VELTO_TRY(driver.show(*presenter));
  VELTO_TRY(driver.focus(*presenter));
  return nullptr;
}

template <class Driver>
Result<nlohmann::json> run_ready(Driver& driver, std::string_view caller_label,
                                 const OpenPresentation& opening) {
  const bool presenter = caller_label == kPresenterLabel;
  // A page that loads again reports again: only the first report counts.
  if (presenter ? opening.presenter_ready : opening.slides_ready) return nullptr;
  VELTO_TRY(driver.mark_window_ready(presenter));
  if (presenter) {
    auto fresh = VELTO_TRY(driver.current_presentation());
    VELTO_TRY(driver.open_slides_window(std::move(fresh)));
  }
  VELTO_TRY(driver.apply_display_layout());
  VELTO_TRY(driver.save_display_preferences());
  return nullptr;
}

template <class Driver>
Result<nlohmann::json> run_message(Driver& driver, std::string_view caller_label,
                                   const OpenPresentation& opening, const nlohmann::json& payload) {
  auto text = VELTO_TRY(relay_payload_json(payload));
  const std::string_view target = caller_label == kSlidesLabel ? kPresenterLabel : kSlidesLabel;
  auto window = driver.window(target);
  if (!window) return nullptr;  // nobody to tell: the message is dropped
  // The other window may have gone to another site (a link, a redirect), or
  // its page may have rewritten its address: what it shows then is no
  // presentation page, and the speaker's words are not for it. Dropped as
  // when there is nobody to tell.
  auto page = driver.page_of(*window);
  if (!page || !check_presentation_page(target, *page, opening)) return nullptr;
  VELTO_TRY(driver.relay(*window, text));
  return nullptr;
}

}  // namespace detail

template <class Driver>
Result<nlohmann::json> run_presenter_request(Driver& driver, std::string_view caller_label,
                                             Request request) {
  auto opening = VELTO_TRY(driver.current_presentation());
  VELTO_TRY(detail::check_presentation_member(driver, caller_label, opening));
  return std::visit(
      [&](auto& action) -> Result<nlohmann::json> {
        using A = std::decay_t<decltype(action)>;
        if constexpr (std::is_same_v<A, Request::Displays>) {
          return detail::run_displays(driver, opening);
        } else if constexpr (std::is_same_v<A, Request::Display>) {
          return detail::run_choose(driver, std::move(action.id), /*notes=*/false);
        } else if constexpr (std::is_same_v<A, Request::NotesDisplay>) {
          return detail::run_choose(driver, std::move(action.id), /*notes=*/true);
        } else if constexpr (std::is_same_v<A, Request::Fullscreen>) {
          return detail::run_fullscreen(driver);
        } else if constexpr (std::is_same_v<A, Request::Presenter>) {
          return detail::run_presenter(driver, opening);
        } else if constexpr (std::is_same_v<A, Request::Ready>) {
          return detail::run_ready(driver, caller_label, opening);
        } else if constexpr (std::is_same_v<A, Request::End>) {
          driver.exit(kEndExitCode);
          return nullptr;
        } else {
          static_assert(std::is_same_v<A, Request::Message>);
          return detail::run_message(driver, caller_label, opening, action.payload);
        }
      },
      request.action);
}

}  // namespace velto::presentation
