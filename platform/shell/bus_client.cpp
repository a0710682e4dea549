// The session-bus client: one private connection per question, a watchdog
// that cancels whatever is still waiting when the time limit is up.
#include "platform/shell/bus_client.h"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/glib/owned.h"

namespace velto::platform {
namespace {

constexpr const char* kBusService = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kBusInterface = "org.freedesktop.DBus";
constexpr const char* kGetPid = "GetConnectionUnixProcessID";

// Cancels `cancellable` when the limit passes before the watchdog is stopped.
class Watchdog {
 public:
  Watchdog(GCancellable* cancellable, std::chrono::milliseconds limit)
      : thread_([this, cancellable, limit] {
          std::unique_lock lock(mutex_);
          if (!stopped_.wait_for(lock, limit, [this] { return done_; })) {
            g_cancellable_cancel(cancellable);
          }
        }) {}
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    stopped_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool done_ = false;
  std::thread thread_;
};

std::string error_text(const GError* error, const char* timeout_text) {
  if (error == nullptr) return "unknown D-Bus error";
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return timeout_text;
  if (g_dbus_error_is_remote_error(error)) {
    GCharPtr name(g_dbus_error_get_remote_error(error));
    GErrorPtr copy(g_error_copy(error));
    g_dbus_error_strip_remote_error(copy.get());
    return std::string(name ? name.get() : "") + ": " + copy->message;
  }
  return error->message;
}

std::optional<std::string>& remembered_address() {
  static std::optional<std::string> address;
  return address;
}

}  // namespace

void remember_session_bus_address(std::optional<std::string> address) {
  remembered_address() = std::move(address);
}

std::optional<std::string> remembered_session_bus_address() {
  return remembered_address();
}

SessionBusClient::SessionBusClient(std::chrono::milliseconds limit,
                                   std::optional<std::string> address)
    : limit_(limit), address_(address ? std::move(address) : remembered_session_bus_address()) {}

std::expected<std::uint32_t, BusError> SessionBusClient::name_owner_process(std::string_view name) {
  auto unexpected = [](BusError::Kind kind, std::string text) {
    return std::unexpected(BusError{kind, std::move(text)});
  };
  auto cancellable = GRef<GCancellable>::adopt(g_cancellable_new());
  Watchdog watchdog(cancellable.get(), limit_);

  GErrorPtr error;
  GCharPtr address(address_ ? g_strdup(address_->c_str())
                            : g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancellable.get(),
                                                              out_param(error)));
  if (!address) {
    return unexpected(BusError::Kind::kConnect,
                      error_text(error.get(), "Timed out connecting to the session bus"));
  }
  // A connection of our own: closing it cannot disturb the process-wide one
  // that others may share, and losing it must not end the program.
  auto connection = GRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable.get(), out_param(error)));
  if (!connection) {
    return unexpected(BusError::Kind::kConnect,
                      error_text(error.get(), "Timed out connecting to the session bus"));
  }
  g_dbus_connection_set_exit_on_close(connection.get(), FALSE);

  const std::string bus_name(name);
  const int timeout_ms = static_cast<int>(std::max<std::int64_t>(1, limit_.count()));
  GOwned<GVariant> reply(g_dbus_connection_call_sync(
      connection.get(), kBusService, kBusPath, kBusInterface, kGetPid,
      g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, timeout_ms,
      cancellable.get(), out_param(error)));
  std::expected<std::uint32_t, BusError> answer;
  if (!reply) {
    GCharPtr remote(error ? g_dbus_error_get_remote_error(error.get()) : nullptr);
    const bool no_owner = remote && std::string_view(remote.get()) == kNameHasNoOwner;
    answer = unexpected(no_owner ? BusError::Kind::kNoOwner : BusError::Kind::kCall,
                        error_text(error.get(), "Timed out waiting for the session bus"));
  } else if (!g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(u)"))) {
    answer = unexpected(BusError::Kind::kBadReply,
                        std::string("Method '") + kGetPid + "' returned type '" +
                            g_variant_get_type_string(reply.get()) + "', but expected '(u)'");
  } else {
    guint32 pid = 0;
    g_variant_get(reply.get(), "(u)", &pid);
    answer = pid;
  }
  // The answer is in; a close that fails changes nothing.
  g_dbus_connection_close_sync(connection.get(), cancellable.get(), out_param(error));
  return answer;
}

}  // namespace velto::platform
