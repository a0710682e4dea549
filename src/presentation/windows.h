// The two presentation windows, "presenter" and "slides": their URL, look,
// bridge script and handlers.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/runtime/task.h"
#include "platform/shell/app.h"
#include "src/presentation/state.h"

namespace velto::presentation {

// Builds the window `label` ("presenter" or "slides") for the presentation
// `record` (only its URL and session are read): hidden, with the bridge
// script and both handlers; for a "pdf" presentation it is placed at once.
// Runs on a worker and awaits the main thread without holding the worker.
platform::Task<Status> open_presentation_window(platform::App app, std::string label,
                                                OpenPresentation record);

// The script that hands `payload_json` (JSON written by us, never a page's
// own text) to the bridge's `receive` in a presentation page.
std::string relay_script(const std::string& payload_json);

}  // namespace velto::presentation
