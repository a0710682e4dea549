// The launch of a presentation from a link, and how its failures are shown.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/runtime/task.h"
#include "platform/shell/app.h"
#include "platform/shell/context.h"
#include "platform/url/url.h"
#include "src/presentation/display_record.h"
#include "src/presentation/exchange.h"
#include "src/presentation/link.h"
#include "src/presentation/records.h"
#include "src/presentation/state.h"

namespace velto::presentation {

inline constexpr const char* kNotFromHome = "Open presentations from the launcher";
inline constexpr const char* kInvalidTicket = "Invalid launch ticket";
inline constexpr std::size_t kMaxTicketBytes = 100;
inline constexpr std::string_view kCapabilityPrefix = "presentation-";
inline constexpr std::string_view kPresenterRequestPermission = "allow-presenter-request";

// Opens the presentation that `link` names; success, or the text to show.
platform::Task<Status> launch_presentation(platform::App app, std::string link);

// The task body for a link from outside (command line, later start, URL
// scheme): a failure is shown with show_launch_error.
platform::Task<void> open_link_task(platform::App app, std::string link);

// The page command `open_presentation` of the home page.
platform::Task<void> open_presentation(platform::Invoke invoke);

// "Velto Presenter: " + message on standard error; and, when "home" exists,
// "home" shown and focused with the message in its status line.
void show_launch_error(const platform::App& app, const std::string& message);

// The script that puts `message` into the home page's status line.
std::string launch_error_script(const std::string& message);

// ---- the launch's steps over the world it acts on -----------------------------

// Everything a launch does outside its own logic, so that the order of the
// steps, the reuse road and every way out can be tested against a fake.
class LaunchWorld {
 public:
  virtual ~LaunchWorld() = default;
  // Hides "home" when it exists; failures ignored.
  virtual platform::Task<void> hide_home() = 0;
  // A copy of the open record; none when there is none or the state is unusable.
  virtual std::optional<OpenPresentation> open_record() = 0;
  virtual platform::Task<bool> presenter_window_exists() = 0;
  virtual platform::Task<Result<std::vector<NativeDisplay>>> list_displays() = 0;
  // Stores the pair (a missing id leaves its field), applies the layout and
  // saves the choice; the first failure's text.
  virtual platform::Task<Status> apply_display_choice(std::optional<std::string> slide,
                                                      std::optional<std::string> notes) = 0;
  // Focuses "presenter" when it exists; failures ignored.
  virtual platform::Task<void> focus_presenter() = 0;
  virtual platform::Task<Result<ExchangedLink>> exchange(platform::Url presentation,
                                                         std::string ticket) = 0;
  // Forgets the open record, destroys its windows and waits for them to go.
  virtual platform::Task<Status> end_previous_presentation() = 0;
  virtual platform::Task<DisplayPreferences> saved_display_choice() = 0;
  virtual Status grant_capability(platform::Capability capability) = 0;
  virtual Status store_record(OpenPresentation record) = 0;
  virtual platform::Task<Status> set_cookie(platform::Url presentation, LoginCookie cookie) = 0;
  virtual platform::Task<Status> open_presenter_window(OpenPresentation record) = 0;
  // Forgets the record and destroys the presentation windows (no wait).
  virtual void close_presentation() = 0;
};

// The launch after the gate, against `world`: the link read, "home" hidden,
// the open presentation reused or the ticket exchanged, the previous
// presentation ended and the new one recorded and opened in its presenter
// window.
platform::Task<Status> run_launch(LaunchWorld& world, std::string link);

// True when `link` names the presentation of `open`: same origin, path,
// "build" and "format".
bool same_presentation(const PresentationLink& link, const OpenPresentation& open);

// The run-time capability that lets the presentation's pages in the two
// windows call `presenter_request`.
platform::Capability presentation_capability(const platform::Url& presentation,
                                             const std::string& session);

}  // namespace velto::presentation
