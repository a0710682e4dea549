// The shell's plugin "single-instance": ties the single-instance service to
// the application, so that each later start reaches the program's callback
// with the application handle, and gives the name back at exit.
#include <cstdio>
#include <cstdlib>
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

// The plugin around a service slot that initialize fills (or finds filled).
Plugin plugin_with(std::shared_ptr<std::shared_ptr<SingleInstanceService>> service,
                   std::function<Status(App&)> initialize) {
  Plugin plugin;
  plugin.name = kPluginName;
  plugin.initialize = std::move(initialize);
  plugin.cleanup = [service] {
    if (*service) (*service)->release();
  };
  return plugin;
}

}  // namespace

Plugin single_instance_plugin(std::string identifier, SecondLaunchCallback callback) {
  // Shared by initialize and cleanup; both run on the main thread.
  auto service = std::make_shared<std::shared_ptr<SingleInstanceService>>();
  return plugin_with(service,
                     [identifier = std::move(identifier), callback = std::move(callback),
                      service](App& app) -> Status {
                       SingleInstanceStart start = start_single_instance(
                           identifier, process_args(), launch_working_folder(),
                           handler_for(app, callback));
                       switch (start.role) {
                         case SingleInstanceRole::kHandedOver:
                           // A later start: the running copy has the arguments; show nothing.
                           std::fflush(stdout);
                           std::fflush(stderr);
                           std::exit(0);
                         case SingleInstanceRole::kPrimary:
                           *service = std::move(start.service);
                           return {};
                         case SingleInstanceRole::kWithoutService:
                           return {};
                       }
                       return {};
                     });
}

Plugin single_instance_plugin(std::shared_ptr<SingleInstanceService> claimed,
                              SecondLaunchCallback callback) {
  auto service = std::make_shared<std::shared_ptr<SingleInstanceService>>(std::move(claimed));
  return plugin_with(service, [callback = std::move(callback), service](App& app) -> Status {
    if (*service) (*service)->serve(handler_for(app, callback));
    return {};
  });
}

}  // namespace velto::platform
