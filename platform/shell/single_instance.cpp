// The single-instance service over GDBus. The service runs on a private bus
// connection whose object is registered from a thread of its own, so GDBus
// delivers "ExecuteCallback" there (to that thread's main context); each
// call is answered at once and handed to the program's handler on a thread
// of its own, so neither a slow handler nor a stuck GTK main thread keeps
// later starts from being answered and delivered.
//
// Needs GLib/GIO alone: the program's start-up part links this file without
// any window-system library.
#include "platform/shell/single_instance.h"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/base/panic.h"
#include "platform/glib/owned.h"

namespace velto::platform {

namespace {

constexpr const char* kBusService = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kBusInterface = "org.freedesktop.DBus";

// RequestName's flag and answers (D-Bus specification).
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kExists = 3;
constexpr guint32 kAlreadyOwner = 4;

// How long a later start waits for the running copy to take its arguments,
// and how long the bus may take for its own requests.
constexpr int kHandOverTimeoutMs = 5000;
constexpr int kBusCallTimeoutMs = 5000;

// After a connection attempt was cancelled, how long it may take to end.
constexpr auto kCancelGrace = std::chrono::milliseconds(250);

// Later starts held or being delivered at one time; past this a call is
// refused rather than letting a flood of starts pile up threads.
constexpr std::size_t kMaxPendingCalls = 256;

constexpr const char* kIntrospection =
    "<node>"
    "  <interface name='org.SingleInstance.DBus'>"
    "    <method name='ExecuteCallback'>"
    "      <arg name='data' type='as' direction='in'/>"
    "      <arg name='cwd' type='s' direction='in'/>"
    "    </method>"
    "  </interface>"
    "</node>";

// An argument as it goes on the wire, which carries UTF-8 only. One that is
// not valid UTF-8 goes as the empty text: with its bytes replaced it could
// turn into a link that this start was never given.
std::string wire_text(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  return {};
}

// Runs `loop` until it is quit or `timeout` passes; true when it was quit.
bool run_loop_for(GMainLoop* loop, GMainContext* context, std::chrono::milliseconds timeout) {
  struct Timer {
    GMainLoop* loop;
    bool fired = false;
  } timer{loop};
  GOwned<GSource> source(g_timeout_source_new(static_cast<guint>(timeout.count())));
  g_source_set_callback(
      source.get(),
      [](gpointer data) {
        auto* t = static_cast<Timer*>(data);
        t->fired = true;
        g_main_loop_quit(t->loop);
        return G_SOURCE_REMOVE;
      },
      &timer, nullptr);
  g_source_attach(source.get(), context);
  g_main_loop_run(loop);
  g_source_destroy(source.get());
  return !timer.fired;
}

struct BusConnection {
  GRef<GDBusConnection> connection;  // null without a bus
  bool unresponsive = false;         // the bus did not answer in time
  std::string address;               // the address tried, when one was found
};

// The session bus connection, or none within kBusConnectTimeout. GDBus's
// own connection step has no time limit (a bus that accepts and never
// answers would hang the start for good), so it runs asynchronously here
// and is cancelled at the deadline.
BusConnection connect_to_session_bus() {
  GErrorPtr error;
  GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, out_param(error)));
  if (!address) return {};

  // Owned by the attempt's callback; left behind (never freed) when even the
  // cancelled attempt does not end, since its callback may still come.
  struct Attempt {
    GOwned<GMainContext> context{g_main_context_new()};
    GOwned<GMainLoop> loop{g_main_loop_new(context.get(), FALSE)};
    GRef<GCancellable> cancellable = GRef<GCancellable>::adopt(g_cancellable_new());
    GDBusConnection* connection = nullptr;
    bool finished = false;
  };
  auto* attempt = new Attempt;
  g_main_context_push_thread_default(attempt->context.get());
  g_dbus_connection_new_for_address(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, attempt->cancellable.get(),
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* a = static_cast<Attempt*>(data);
        GErrorPtr failed;
        a->connection = g_dbus_connection_new_for_address_finish(result, out_param(failed));
        a->finished = true;
        g_main_loop_quit(a->loop.get());
      },
      attempt);
  bool timed_out = false;
  if (!run_loop_for(attempt->loop.get(), attempt->context.get(), kBusConnectTimeout) &&
      !attempt->finished) {
    timed_out = true;
    g_cancellable_cancel(attempt->cancellable.get());
    run_loop_for(attempt->loop.get(), attempt->context.get(), kCancelGrace);
  }
  g_main_context_pop_thread_default(attempt->context.get());
  if (!attempt->finished) {
    return {nullptr, true, address.get()};  // the attempt is left behind, see above
  }
  BusConnection bus{GRef<GDBusConnection>::adopt(attempt->connection), timed_out, address.get()};
  delete attempt;
  if (timed_out) bus.connection = nullptr;  // made just as it was given up
  return bus;
}

struct Call {
  std::vector<std::string> args;
  std::string cwd;
};

void run_handler(const SecondLaunchHandler& handler, Call call) {
  try {
    handler(std::move(call.args), std::move(call.cwd));
  } catch (const std::exception& e) {
    panic(std::string("the second-launch callback threw: ") + e.what());
  } catch (...) {
    panic("the second-launch callback threw");
  }
}

// Later starts on their way to the handler: held until there is one, then
// each on a thread of its own that first waits for the previous call's
// handler to return, at most kSecondLaunchStallBound. Calls keep their order
// unless one of them stalls, and a stalled one never holds back the rest for
// good.
class Deliveries : public std::enable_shared_from_this<Deliveries> {
 public:
  // False when the call cannot be taken (stopped, or too many pending).
  bool push(Call call) {
    std::lock_guard lock(mutex_);
    if (stopped_ || held_.size() + in_flight_ >= kMaxPendingCalls) return false;
    if (!handler_) {
      held_.push_back(std::move(call));
      return true;
    }
    deliver_locked(std::move(call));
    return true;
  }

  void serve(SecondLaunchHandler handler) {
    std::lock_guard lock(mutex_);
    if (handler_ || !handler || stopped_) return;
    handler_ = std::move(handler);
    while (!held_.empty()) {
      Call call = std::move(held_.front());
      held_.pop_front();
      deliver_locked(std::move(call));
    }
  }

  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    held_.clear();
  }

 private:
  struct Job {
    std::shared_ptr<Deliveries> owner;
    SecondLaunchHandler handler;
    Call call;
    std::shared_future<void> previous;
    std::promise<void> finished;

    void run() {
      if (previous.valid()) previous.wait_for(kSecondLaunchStallBound);
      run_handler(handler, std::move(call));
      finished.set_value();
      std::lock_guard lock(owner->mutex_);
      --owner->in_flight_;
    }
  };

  void deliver_locked(Call call) {
    auto job = std::make_shared<Job>();
    job->owner = shared_from_this();
    job->handler = handler_;
    job->call = std::move(call);
    job->previous = previous_;
    previous_ = job->finished.get_future().share();
    ++in_flight_;
    try {
      std::thread([job] { job->run(); }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: deliver here, after the previous call, rather
      // than lose the start. The lock is the caller's; run without it.
      mutex_.unlock();
      job->run();
      mutex_.lock();
    }
  }

  std::mutex mutex_;
  SecondLaunchHandler handler_;
  bool stopped_ = false;
  std::deque<Call> held_;
  std::size_t in_flight_ = 0;
  std::shared_future<void> previous_;  // the end of the last call delivered
};

class Service final : public SingleInstanceService {
 public:
  Service(GRef<GDBusConnection> connection, std::string bus_name, std::string object_path)
      : connection_(std::move(connection)),
        bus_name_(std::move(bus_name)),
        object_path_(std::move(object_path)) {}

  ~Service() override {
    release();
    if (thread_.joinable()) {
      if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
      } else {
        thread_.join();
      }
    }
    close_connection();
  }

  void serve(SecondLaunchHandler handler) override { deliveries_->serve(std::move(handler)); }

  // Gives the name back first: a start that comes after it then becomes a
  // running copy of its own instead of calling a service that is going.
  void release() override {
    std::call_once(stopped_, [this] {
      if (owns_name_.exchange(false)) {
        GErrorPtr error;  // nothing more to do if the bus is gone
        GOwned<GVariant> reply(g_dbus_connection_call_sync(
            connection_.get(), kBusService, kBusPath, kBusInterface, "ReleaseName",
            g_variant_new("(s)", bus_name_.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
            kBusCallTimeoutMs, nullptr, out_param(error)));
      }
      if (guint id = registration_.exchange(0)) {
        g_dbus_connection_unregister_object(connection_.get(), id);
      }
      deliveries_->stop();
      quit_loop();
    });
  }

  // Registers the object on the service thread and serves until released.
  // Returns whether the registration succeeded.
  bool start_serving() {
    std::promise<bool> registered;
    std::future<bool> result = registered.get_future();
    thread_ = std::thread([this, &registered] {
      g_main_context_push_thread_default(context_.get());
      GErrorPtr error;
      GOwned<GDBusNodeInfo> node(g_dbus_node_info_new_for_xml(kIntrospection, out_param(error)));
      guint id = 0;
      if (node) {
        static const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {}};
        id = g_dbus_connection_register_object(
            connection_.get(), object_path_.c_str(), node->interfaces[0], &vtable,
            new std::shared_ptr<Deliveries>(deliveries_), free_user_data, out_param(error));
      }
      registration_ = id;
      registered.set_value(id != 0);
      if (id != 0) g_main_loop_run(loop_.get());
      g_main_context_pop_thread_default(context_.get());
    });
    return result.get();
  }

  void mark_owner() { owns_name_ = true; }

  void close_connection() {
    GErrorPtr error;
    g_dbus_connection_close_sync(connection_.get(), nullptr, out_param(error));
  }

 private:
  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* method_name, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer user_data) {
    Deliveries& deliveries = **static_cast<std::shared_ptr<Deliveries>*>(user_data);
    if (std::strcmp(method_name, kSingleInstanceMethod) != 0 ||
        !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ass)"))) {
      g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR,
                                                    G_DBUS_ERROR_INVALID_ARGS, "unexpected call");
      return;
    }
    Call call;
    GOwned<GVariant> list(g_variant_get_child_value(parameters, 0));
    const gsize count = g_variant_n_children(list.get());
    call.args.reserve(count);
    for (gsize i = 0; i < count; ++i) {
      GOwned<GVariant> item(g_variant_get_child_value(list.get(), i));
      call.args.emplace_back(g_variant_get_string(item.get(), nullptr));
    }
    GOwned<GVariant> cwd_value(g_variant_get_child_value(parameters, 1));
    call.cwd = g_variant_get_string(cwd_value.get(), nullptr);

    // The later start only waits for delivery: answer before the handler
    // runs, which may take its time on the main thread.
    if (!deliveries.push(std::move(call))) {
      g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR,
                                                    G_DBUS_ERROR_LIMITS_EXCEEDED, "busy");
      return;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static void free_user_data(gpointer user_data) {
    delete static_cast<std::shared_ptr<Deliveries>*>(user_data);
  }

  // Ends the loop of the service thread, from any thread. A quit is queued
  // on the thread's own context so it is not lost when the loop has not
  // started running yet.
  void quit_loop() {
    GOwned<GSource> source(g_idle_source_new());
    g_source_set_callback(
        source.get(),
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        g_main_loop_ref(loop_.get()),
        [](gpointer loop) { g_main_loop_unref(static_cast<GMainLoop*>(loop)); });
    g_source_attach(source.get(), context_.get());
  }

  GRef<GDBusConnection> connection_;
  std::string bus_name_;
  std::string object_path_;
  std::shared_ptr<Deliveries> deliveries_ = std::make_shared<Deliveries>();

  GOwned<GMainContext> context_{g_main_context_new()};
  GOwned<GMainLoop> loop_{g_main_loop_new(context_.get(), FALSE)};
  std::thread thread_;
  std::atomic<guint> registration_{0};
  std::atomic<bool> owns_name_{false};
  std::once_flag stopped_;
};

}  // namespace

std::string single_instance_bus_name(std::string_view identifier) {
  return std::string(identifier) + kSingleInstanceSuffix;
}

std::string single_instance_object_path(std::string_view bus_name) {
  std::string path = "/";
  for (char c : bus_name) {
    path += c == '.' ? '/' : c == '-' ? '_' : c;
  }
  return path;
}

std::string launch_working_folder() {
  std::unique_ptr<char, decltype(&std::free)> folder(getcwd(nullptr, 0), &std::free);
  if (!folder) return {};
  if (!g_utf8_validate(folder.get(), -1, nullptr)) return {};
  return folder.get();
}

SingleInstanceStart start_single_instance(std::string_view identifier,
                                          const std::vector<std::string>& args,
                                          const std::string& cwd, SecondLaunchHandler handler) {
  SingleInstanceStart none;
  const std::string bus_name = single_instance_bus_name(identifier);
  const std::string object_path = single_instance_object_path(bus_name);
  if (!g_dbus_is_name(bus_name.c_str()) || g_dbus_is_unique_name(bus_name.c_str()) ||
      !g_variant_is_object_path(object_path.c_str())) {
    return none;
  }

  // A connection of our own rather than the process-wide shared one: the
  // service can close it without pulling it from under other users.
  BusConnection bus = connect_to_session_bus();
  none.bus_address = bus.address;
  if (!bus.connection) {
    none.bus_unresponsive = bus.unresponsive;
    return none;
  }
  GRef<GDBusConnection> connection = std::move(bus.connection);
  // Exiting when the bus goes away is GDBus's default for message-bus
  // connections; a running copy must keep running without it.
  g_dbus_connection_set_exit_on_close(connection.get(), FALSE);

  // The object is in place before the name is taken, so no later start can
  // reach the name before it can be answered; what arrives before there is
  // a handler is held for it.
  auto service = std::make_shared<Service>(connection, bus_name, object_path);
  if (handler) service->serve(std::move(handler));
  if (!service->start_serving()) return none;

  GErrorPtr error;
  GOwned<GVariant> reply(g_dbus_connection_call_sync(
      connection.get(), kBusService, kBusPath, kBusInterface, "RequestName",
      g_variant_new("(su)", bus_name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, out_param(error)));
  guint32 answer = 0;
  if (reply) g_variant_get(reply.get(), "(u)", &answer);
  none.bus_unresponsive = error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT);

  if (answer == kPrimaryOwner || answer == kAlreadyOwner) {
    service->mark_owner();
    SingleInstanceStart start;
    start.role = SingleInstanceRole::kPrimary;
    start.service = std::move(service);
    return start;
  }
  // Stops the service thread; the connection stays open for the hand-over.
  service->release();
  if (answer != kExists) return none;

  // Another process runs this copy: hand the arguments over. Its answer
  // carries nothing; waiting for it only makes sure the call was delivered
  // before this process ends.
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const std::string& arg : args) {
    g_variant_builder_add(&list, "s", wire_text(arg).c_str());
  }
  GOwned<GVariant> handed(g_dbus_connection_call_sync(
      connection.get(), bus_name.c_str(), object_path.c_str(), kSingleInstanceInterface,
      kSingleInstanceMethod, g_variant_new("(ass)", &list, wire_text(cwd).c_str()), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kHandOverTimeoutMs, nullptr, out_param(error)));

  SingleInstanceStart start;
  start.role = SingleInstanceRole::kHandedOver;
  return start;
}

}  // namespace velto::platform
