// The entry of the application library, called by the program's start-up
// part (src/start) once it knows that this process is the running copy of
// its single-instance name: put the plugins, managed states, command
// handler and setup hook in place, build the compiled-in configuration on a
// thread with a large stack, and hand the main thread to the shell's event
// loop.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "platform/base/os_error.h"
#include "platform/net/http_client.h"
#include "platform/shell/app.h"
#include "platform/shell/bus_client.h"
#include "platform/shell/deep_link.h"
#include "platform/shell/single_instance.h"
#include "src/main/config.h"
#include "src/main/dispatch.h"
#include "src/main/intake.h"
#include "src/presentation/home_status.h"
#include "src/presentation/state_app.h"
#include "src/ui_interface/ui_entry.h"

namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

struct ContextJob {
  velto::platform::AssetTable assets;
  std::shared_ptr<velto::presentation::HomeStatus> home_status;
  velto::Result<velto::platform::ApplicationContext> context = velto::fail("not built");
};

void* build_context(void* argument) {
  auto* job = static_cast<ContextJob*>(argument);
  pthread_setname_np(pthread_self(), "gen-context");
  // Nothing may leave the thread: running out of memory while the tables are
  // built is reported like a fault in them.
  try {
    job->context =
        velto::app::build_generated_context(std::move(job->assets), std::move(job->home_status));
  } catch (const std::exception& error) {
    job->context = velto::fail(error.what());
  }
  if (!job->context) {
    std::fprintf(stderr, "generated context thread failed: %s\n", job->context.error().c_str());
  }
  return nullptr;
}

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(101);
}

// Builds the configuration on its own thread with an 8 MiB stack.
velto::platform::ApplicationContext build_context_on_thread(
    std::shared_ptr<velto::presentation::HomeStatus> home_status) {
  ContextJob job{velto::app::embedded_asset_table(), std::move(home_status)};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextThreadStack);
  pthread_t thread;
  int error = pthread_create(&thread, &attributes, build_context, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    die("unable to create thread with 8MiB stack: " + velto::platform::io_error_text(error));
  }
  if (int joined = pthread_join(thread, nullptr); joined != 0) {
    die("failed to join the context creation thread: " + velto::platform::io_error_text(joined));
  }
  if (!job.context) die("failed to create the generated application context");
  return std::move(*job.context);
}

}  // namespace

// The stamp the start-up part checks before it calls the entry.
extern "C" [[gnu::visibility("default")]] const char velto_presenter_ui_stamp[] = VELTO_UI_STAMP;

extern "C" [[gnu::visibility("default")]] int velto_presenter_ui_main(
    const velto::ui_interface::UiStart* start) {
  namespace platform = velto::platform;
  // libcurl's global set-up before the runtime's and the toolkit's threads.
  platform::http_global_init();
  std::shared_ptr<platform::SingleInstanceService> service;
  if (start && start->service) service = std::move(*start->service);
  if (start && start->session_bus_address) {
    platform::remember_session_bus_address(start->session_bus_address);
  }

  // Reported to by the launches, shown by the home page whenever it loads.
  auto home_status = std::make_shared<velto::presentation::HomeStatus>();
  platform::AppBuilder builder;
  builder.plugin(platform::single_instance_plugin(std::move(service), velto::app::on_second_launch))
      .plugin(platform::deep_link_plugin())
      .manage(std::make_shared<velto::presentation::Runtime>())
      .manage(std::make_shared<velto::presentation::LaunchGate>())
      .manage(home_status)
      .invoke_handler(velto::app::handle_invoke)
      .setup(velto::app::setup_app);

  auto app = builder.build(build_context_on_thread(home_status));
  if (!app) die("Could not start Velto Presenter: " + app.error());
  platform::run_app(std::move(*app));
}
