// The shell's plugin "single-instance": ties the single-instance service to
// the application, so that each later start reaches the program's callback
// with the application handle, and gives the name back at exit.
#include <utility>

#include "platform/shell/single_instance.h"

namespace velto::platform {

namespace {

constexpr const char* kPluginName = "single-instance";

SecondLaunchHandler handler_for(const App& app, SecondLaunchCallback callback) {
  return [app, callback = std::move(callback)](std::vector<std::string> args, std::string cwd) {
    if (!callback) return;
    App handle = app;
    callback(handle, std::move(args), std::move(cwd));
  };
}

}  // namespace

Plugin single_instance_plugin(std::shared_ptr<SingleInstanceService> service,
                              SecondLaunchCallback callback) {
  Plugin plugin;
  plugin.name = kPluginName;
  plugin.initialize = [service, callback = std::move(callback)](App& app) -> Status {
    if (service) service->serve(handler_for(app, callback));
    return {};
  };
  plugin.cleanup = [service] {
    if (service) service->release();
  };
  return plugin;
}

}  // namespace velto::platform
