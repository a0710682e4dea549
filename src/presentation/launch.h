// The launch of a presentation from a link, and how its failures are shown.
#pragma once

#include <string>

#include "platform/base/result.h"
#include "platform/runtime/task.h"
#include "platform/shell/app.h"

namespace velto::presentation {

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

}  // namespace velto::presentation
