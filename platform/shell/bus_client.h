// Questions to the session bus daemon itself, on a connection of their own
// that is opened for the question and closed after it. Behind a narrow
// interface so that the logic that acts on the answers can be tested with a
// fake.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velto::platform {

// Why the bus could not name a process.
struct BusError {
  enum class Kind {
    kConnect,   // the session bus cannot be reached
    kNoOwner,   // the bus answered that nobody owns the name
    kCall,      // the call failed otherwise (an error reply, a timeout, a lost connection)
    kBadReply,  // the reply did not carry what the method promises
  };
  Kind kind = Kind::kCall;
  // The client's text: for an error reply its name, ": " and its message.
  std::string text;
};

class BusClient {
 public:
  virtual ~BusClient() = default;
  // The process id of the connection that owns `name`
  // (org.freedesktop.DBus.GetConnectionUnixProcessID).
  virtual std::expected<std::uint32_t, BusError> name_owner_process(std::string_view name) = 0;
};

inline constexpr const char* kNameHasNoOwner = "org.freedesktop.DBus.Error.NameHasNoOwner";

// The real client on the user's session bus: `address` when given, else the
// address the process remembered at start (remember_session_bus_address),
// else DBUS_SESSION_BUS_ADDRESS or the standard socket. Connecting and the
// call together never take longer than `limit`.
class SessionBusClient final : public BusClient {
 public:
  explicit SessionBusClient(std::chrono::milliseconds limit = std::chrono::seconds(5),
                            std::optional<std::string> address = std::nullopt);
  std::expected<std::uint32_t, BusError> name_owner_process(std::string_view name) override;

 private:
  std::chrono::milliseconds limit_;
  std::optional<std::string> address_;
};

// The session bus address that this process was started with, for when the
// process has been cut off from an unresponsive bus at start (its
// environment then names no usable bus) and a later question with a time
// limit of its own should still go to the real one. Set once, before other
// threads start.
void remember_session_bus_address(std::optional<std::string> address);
std::optional<std::string> remembered_session_bus_address();

}  // namespace velto::platform
