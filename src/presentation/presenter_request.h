// The page command `presenter_request` of the presentation windows.
#pragma once

#include "platform/runtime/task.h"
#include "platform/shell/app.h"

namespace velto::presentation {

platform::Task<void> presenter_request(platform::Invoke invoke);

}  // namespace velto::presentation
