// The single-instance service over GDBus. The service runs on a private bus
// connection whose object is registered from a thread of its own, so GDBus
// delivers "ExecuteCallback" there (to that thread's main context) and the
// callback never runs on, or waits behind, the GTK main thread.
#include "platform/shell/single_instance.h"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/shell/gobject_ptr.h"

namespace velto::platform {

namespace {

constexpr const char* kPluginName = "single-instance";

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

constexpr const char* kIntrospection =
    "<node>"
    "  <interface name='org.SingleInstance.DBus'>"
    "    <method name='ExecuteCallback'>"
    "      <arg name='data' type='as' direction='in'/>"
    "      <arg name='cwd' type='s' direction='in'/>"
    "    </method>"
    "  </interface>"
    "</node>";

struct VariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct NodeInfoUnref {
  void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
};
using NodeInfoPtr = std::unique_ptr<GDBusNodeInfo, NodeInfoUnref>;

struct ContextUnref {
  void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
using ContextPtr = std::unique_ptr<GMainContext, ContextUnref>;

struct LoopUnref {
  void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};
using LoopPtr = std::unique_ptr<GMainLoop, LoopUnref>;

struct SourceUnref {
  void operator()(GSource* source) const { g_source_unref(source); }
};
using SourcePtr = std::unique_ptr<GSource, SourceUnref>;

// A text that GVariant accepts as a string: invalid UTF-8 sequences become
// U+FFFD (an argument that is not UTF-8 can never be a link anyway).
std::string valid_utf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  GCharPtr fixed(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return std::string(fixed.get());
}

}  // namespace

struct SingleInstanceService::Impl {
  GRef<GDBusConnection> connection;
  std::string bus_name;
  std::string object_path;
  SecondLaunchHandler handler;

  ContextPtr context{g_main_context_new()};
  LoopPtr loop{g_main_loop_new(context.get(), FALSE)};
  std::thread thread;
  std::atomic<guint> registration{0};
  std::atomic<bool> owns_name{false};
  std::once_flag stopped;

  ~Impl() {
    // Only when the service thread itself drops the last reference.
    if (thread.joinable()) thread.detach();
  }

  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* method_name, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer user_data) {
    auto& self = **static_cast<std::shared_ptr<Impl>*>(user_data);
    if (std::strcmp(method_name, kSingleInstanceMethod) != 0 ||
        !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ass)"))) {
      g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR,
                                                    G_DBUS_ERROR_INVALID_ARGS, "unexpected call");
      return;
    }
    std::vector<std::string> args;
    VariantPtr list(g_variant_get_child_value(parameters, 0));
    const gsize count = g_variant_n_children(list.get());
    args.reserve(count);
    for (gsize i = 0; i < count; ++i) {
      VariantPtr item(g_variant_get_child_value(list.get(), i));
      args.emplace_back(g_variant_get_string(item.get(), nullptr));
    }
    VariantPtr cwd_value(g_variant_get_child_value(parameters, 1));
    std::string cwd = g_variant_get_string(cwd_value.get(), nullptr);

    // The later start only waits for delivery: answer before the callback,
    // which may take its time on the main thread.
    g_dbus_method_invocation_return_value(invocation, nullptr);

    if (!self.handler) return;
    try {
      self.handler(std::move(args), std::move(cwd));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "panic: the second-launch callback threw: %s\n", e.what());
      std::abort();
    } catch (...) {
      std::fprintf(stderr, "panic: the second-launch callback threw\n");
      std::abort();
    }
  }

  static void free_user_data(gpointer user_data) {
    delete static_cast<std::shared_ptr<Impl>*>(user_data);
  }

  // Registers the object on the service thread and serves until stopped.
  // Returns whether the registration succeeded.
  static bool start_serving(const std::shared_ptr<Impl>& self) {
    std::promise<bool> registered;
    std::future<bool> result = registered.get_future();
    self->thread = std::thread([self, &registered] {
      g_main_context_push_thread_default(self->context.get());
      GError* raw_error = nullptr;
      NodeInfoPtr node(g_dbus_node_info_new_for_xml(kIntrospection, &raw_error));
      GErrorPtr error(raw_error);
      guint id = 0;
      if (node) {
        static const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {}};
        raw_error = nullptr;
        id = g_dbus_connection_register_object(
            self->connection.get(), self->object_path.c_str(), node->interfaces[0], &vtable,
            new std::shared_ptr<Impl>(self), free_user_data, &raw_error);
        error.reset(raw_error);
      }
      self->registration = id;
      registered.set_value(id != 0);
      if (id != 0) g_main_loop_run(self->loop.get());
      g_main_context_pop_thread_default(self->context.get());
    });
    return result.get();
  }

  // Ends the loop of the service thread, from any thread. A quit is queued
  // on the thread's own context so it is not lost when the loop has not
  // started running yet.
  void quit_loop() {
    SourcePtr source(g_idle_source_new());
    g_source_set_callback(
        source.get(),
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        g_main_loop_ref(loop.get()),
        [](gpointer loop) { g_main_loop_unref(static_cast<GMainLoop*>(loop)); });
    g_source_attach(source.get(), context.get());
  }

  // Gives the name back first: a start that comes after it then becomes a
  // running copy of its own instead of calling a service that is going.
  void stop() {
    std::call_once(stopped, [this] {
      if (owns_name.exchange(false)) {
        GError* raw_error = nullptr;
        VariantPtr reply(g_dbus_connection_call_sync(
            connection.get(), kBusService, kBusPath, kBusInterface, "ReleaseName",
            g_variant_new("(s)", bus_name.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
            kBusCallTimeoutMs, nullptr, &raw_error));
        GErrorPtr error(raw_error);  // nothing more to do if the bus is gone
      }
      if (guint id = registration.exchange(0)) {
        g_dbus_connection_unregister_object(connection.get(), id);
      }
      quit_loop();
    });
  }

  void join() {
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
  }

  void close_connection() {
    GError* raw_error = nullptr;
    g_dbus_connection_close_sync(connection.get(), nullptr, &raw_error);
    GErrorPtr error(raw_error);
  }
};

SingleInstanceService::SingleInstanceService(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

SingleInstanceService::~SingleInstanceService() {
  impl_->stop();
  impl_->join();
  impl_->close_connection();
}

void SingleInstanceService::release() {
  impl_->stop();
}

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
  GError* raw_error = nullptr;
  GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  GErrorPtr error(raw_error);
  if (!address) return none;
  raw_error = nullptr;
  auto connection = GRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw_error));
  error.reset(raw_error);
  if (!connection) return none;
  // Exiting when the bus goes away is GDBus's default for message-bus
  // connections; a running copy must keep running without it.
  g_dbus_connection_set_exit_on_close(connection.get(), FALSE);

  // The object is in place before the name is taken, so no later start can
  // reach the name before it can be served.
  auto impl = std::make_shared<SingleInstanceService::Impl>();
  impl->connection = connection;
  impl->bus_name = bus_name;
  impl->object_path = object_path;
  impl->handler = std::move(handler);
  if (!SingleInstanceService::Impl::start_serving(impl)) {
    impl->stop();
    impl->join();
    impl->close_connection();
    return none;
  }

  raw_error = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(
      connection.get(), kBusService, kBusPath, kBusInterface, "RequestName",
      g_variant_new("(su)", bus_name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, &raw_error));
  error.reset(raw_error);
  guint32 answer = 0;
  if (reply) g_variant_get(reply.get(), "(u)", &answer);

  if (answer == kPrimaryOwner || answer == kAlreadyOwner) {
    impl->owns_name = true;
    SingleInstanceStart start;
    start.role = SingleInstanceRole::kPrimary;
    start.service = std::shared_ptr<SingleInstanceService>(new SingleInstanceService(impl));
    return start;
  }

  impl->stop();
  impl->join();
  if (answer != kExists) {
    impl->close_connection();
    return none;
  }

  // Another process runs this copy: hand the arguments over. Its answer
  // carries nothing; waiting for it only makes sure the call was delivered
  // before this process ends.
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const std::string& arg : args) {
    g_variant_builder_add(&list, "s", valid_utf8(arg).c_str());
  }
  const std::string folder =
      g_utf8_validate(cwd.data(), static_cast<gssize>(cwd.size()), nullptr) ? cwd : std::string();
  raw_error = nullptr;
  VariantPtr handed(g_dbus_connection_call_sync(
      connection.get(), bus_name.c_str(), object_path.c_str(), kSingleInstanceInterface,
      kSingleInstanceMethod, g_variant_new("(ass)", &list, folder.c_str()), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kHandOverTimeoutMs, nullptr, &raw_error));
  error.reset(raw_error);
  impl->close_connection();

  SingleInstanceStart start;
  start.role = SingleInstanceRole::kHandedOver;
  return start;
}

Plugin single_instance_plugin(std::string identifier, SecondLaunchCallback callback) {
  // Shared by initialize and cleanup; both run on the main thread.
  auto service = std::make_shared<std::shared_ptr<SingleInstanceService>>();
  Plugin plugin;
  plugin.name = kPluginName;
  plugin.initialize = [identifier = std::move(identifier), callback = std::move(callback),
                       service](App& app) -> Status {
    SecondLaunchHandler handler = [app, callback](std::vector<std::string> args, std::string cwd) {
      if (!callback) return;
      App handle = app;
      callback(handle, std::move(args), std::move(cwd));
    };
    SingleInstanceStart start = start_single_instance(identifier, process_args(),
                                                      launch_working_folder(), std::move(handler));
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
  };
  plugin.cleanup = [service] {
    if (*service) (*service)->release();
  };
  return plugin;
}

}  // namespace velto::platform
