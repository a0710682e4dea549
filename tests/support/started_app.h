// Test helper: builds and starts the shell for a test program's shared app,
// reporting a failed step as a test failure rather than ending the program.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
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

// The one app of a test program that drives the shell (GTK takes one per
// process), built and started on its first use; `prepare` may place managed
// state or handlers on the builder first. Never destroyed: windows and
// callbacks of a failed test may still reach it while the program ends.
// Nothing when it could not be built.
inline std::optional<platform::App>& shared_started_app(
    const char* product, const char* identifier,
    const std::function<void(platform::AppBuilder&)>& prepare = nullptr) {
  static std::optional<platform::App>* app = [&] {
    // No accessibility bus: its helpers would outlive the test's session bus.
    ::setenv("NO_AT_BRIDGE", "1", 0);
    platform::AppBuilder builder;
    if (prepare) prepare(builder);
    platform::ApplicationContext context;
    context.product.name = product;
    context.config.identifier = identifier;
    return new std::optional<platform::App>(started_app(builder, std::move(context)));
  }();
  return *app;
}

}  // namespace velto::test_support
