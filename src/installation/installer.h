// The page command `install_application`.
#pragma once

#include "platform/runtime/task.h"
#include "platform/shell/app.h"

namespace velto::installation {

platform::Task<void> install_application(platform::Invoke invoke);

}  // namespace velto::installation
