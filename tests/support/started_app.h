// Test helper: builds and starts the shell for a test program's shared app,
// reporting a failed step as a test failure rather than ending the program.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "platform/base/result.h"
#include "platform/shell/app.h"

namespace velto::test_support {

// The built app, also when its start failed (that failure is reported);
// nothing when it could not be built.
inline std::optional<platform::App> started_app(platform::AppBuilder& builder,
                                                platform::ApplicationContext context) {
  Result<platform::App> app = builder.build(std::move(context));
  if (!app) {
    ADD_FAILURE() << "build failed: " << app.error();
    return std::nullopt;
  }
  Status started = platform::start_app(*app);
  if (!started) ADD_FAILURE() << "start failed: " << started.error();
  return *app;
}

}  // namespace velto::test_support
