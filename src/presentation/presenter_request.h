// The page command `presenter_request` of the presentation windows: reading
// its "request" argument, and running the request against the shell.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/base/result.h"
#include "platform/runtime/task.h"
#include "platform/shell/app.h"
#include "src/presentation/presenter_request_steps.h"
#include "src/presentation/request.h"

namespace velto::presentation {

// The command, taken on the thread that received the invoke (the main
// thread): finds the calling window, reads "request", runs it with
// handle_presenter_request and answers the invoke once. A "message" is
// relayed and answered right there, so that the messages of one page reach
// the other page in the order they were sent; every other action runs as a
// task on the blocking pool, since its steps wait for the main thread and
// write files.
void presenter_request(platform::Invoke invoke);

// Runs `request` for the page in `caller`, whose document sent it with the
// URLs `page`: the membership check, then the action. Gives the answer (null,
// or the "displays" object) or the text to reject the page's call with. On
// the main thread the shell's operations run at once; only "ready" (it awaits
// the window's building) must not run there.
[[nodiscard]] Result<nlohmann::json> handle_presenter_request(const platform::App& app,
                                                              const platform::Window& caller,
                                                              PageUrls page, Request request);

}  // namespace velto::presentation
