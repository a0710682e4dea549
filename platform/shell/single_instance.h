// The single-instance service on the D-Bus session bus: the first start of a
// copy owns a well-known name and serves "ExecuteCallback"; a later start
// hands its argument list and working folder to it and ends with code 0.
//
// The service itself (start_single_instance and SingleInstanceService) needs
// GIO alone: the program's thin start-up part claims the name before any
// window-system library is loaded and gives the claimed service to the
// plugin of the application it then loads.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/app.h"

namespace velto::platform {

inline constexpr const char* kSingleInstanceSuffix = ".SingleInstance";
inline constexpr const char* kSingleInstanceInterface = "org.SingleInstance.DBus";
inline constexpr const char* kSingleInstanceMethod = "ExecuteCallback";

// Called for every later start, on a thread of the service (never the main
// thread), with the later start's arguments (program first) and its working
// folder.
using SecondLaunchCallback =
    std::function<void(App& app, std::vector<std::string> args, std::string cwd)>;

class SingleInstanceService;

// The plugin "single-instance" for a name this process claimed already (see
// start_single_instance): initialize starts delivering later starts to
// `callback`, those that arrived meanwhile first, and at exit the name is
// given back. A null service means the program runs without the service.
Plugin single_instance_plugin(std::shared_ptr<SingleInstanceService> service,
                              SecondLaunchCallback callback);

// ---- the service underneath ------------------------------------------------

// identifier + ".SingleInstance".
std::string single_instance_bus_name(std::string_view identifier);
// "/" + the bus name with '.' -> '/' and '-' -> '_'.
std::string single_instance_object_path(std::string_view bus_name);

// This process's working folder, or empty when it cannot be read or is not
// valid UTF-8.
std::string launch_working_folder();

// How long connecting to the session bus may take (connection, handshake and
// the bus's greeting); past it the program runs without the service.
inline constexpr std::chrono::milliseconds kBusConnectTimeout{3000};

// How long one later start's callback may hold back the later starts behind
// it; past it they are delivered without waiting for it any longer.
inline constexpr std::chrono::milliseconds kSecondLaunchStallBound{1000};

enum class SingleInstanceRole {
  kPrimary,         // owns the name and serves later starts
  kHandedOver,      // another process owns it; the arguments were sent there
  kWithoutService,  // no bus, or the bus failed: run alone
};

struct SingleInstanceStart {
  SingleInstanceRole role = SingleInstanceRole::kWithoutService;
  std::shared_ptr<SingleInstanceService> service;  // set for kPrimary only
  // Without the service because the bus took the connection and then did
  // not answer in time (as opposed to no bus at all): other users of the
  // same bus in this process would hang on it.
  bool bus_unresponsive = false;
  // The session bus address that was tried, when one was found.
  std::string bus_address;
};

using SecondLaunchHandler = std::function<void(std::vector<std::string> args, std::string cwd)>;

// Connects to the session bus and claims the name of `identifier`. As the
// primary, later starts are delivered to `handler` (when it is empty, they
// are held until SingleInstanceService::serve). Otherwise `args` and `cwd`
// are handed to the owner (the call's answer is waited for briefly and
// ignored). Every wait on the bus is bounded.
SingleInstanceStart start_single_instance(std::string_view identifier,
                                          const std::vector<std::string>& args,
                                          const std::string& cwd, SecondLaunchHandler handler);

// A claimed name and the thread that answers its calls. Each call is
// answered at once and its arguments go to the handler on a thread of their
// own, in arrival order; a handler that has not returned after
// kSecondLaunchStallBound no longer holds back the calls behind it (it may be
// waiting for a main thread that is stuck).
//
// An abstract interface: the object is made by the program's start-up part
// and used by the application library it loads, so every call runs the
// maker's own code.
class SingleInstanceService {
 public:
  virtual ~SingleInstanceService() = default;  // releases, and stops the service thread
  SingleInstanceService(const SingleInstanceService&) = delete;
  SingleInstanceService& operator=(const SingleInstanceService&) = delete;

  // Sets the handler once; calls that arrived before are delivered first.
  virtual void serve(SecondLaunchHandler handler) = 0;

  // Gives the name back and stops serving, without waiting for a callback
  // that is still running (at application exit it may be waiting for the
  // main thread). Calls still held are dropped. Safe to call more than once.
  virtual void release() = 0;

 protected:
  SingleInstanceService() = default;
};

}  // namespace velto::platform
