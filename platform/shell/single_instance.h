// The single-instance service on the D-Bus session bus: the first start of a
// copy owns a well-known name and serves "ExecuteCallback"; a later start
// hands its argument list and working folder to it and ends with code 0.
#pragma once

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

// Called for every later start, on a thread of the service's bus connection
// (never the main thread), with the later start's arguments (program first)
// and its working folder.
using SecondLaunchCallback =
    std::function<void(App& app, std::vector<std::string> args, std::string cwd)>;

// The plugin "single-instance" for `identifier` (the name's stem, without
// ".SingleInstance"). A second start of the copy ends the process inside
// initialize with code 0; without a usable session bus the program runs on
// without the service, silently. At exit the name is given back.
Plugin single_instance_plugin(std::string identifier, SecondLaunchCallback callback);

// ---- the service underneath ------------------------------------------------

// identifier + ".SingleInstance".
std::string single_instance_bus_name(std::string_view identifier);
// "/" + the bus name with '.' -> '/' and '-' -> '_'.
std::string single_instance_object_path(std::string_view bus_name);

// This process's working folder, or empty when it cannot be read or is not
// valid UTF-8.
std::string launch_working_folder();

class SingleInstanceService;

enum class SingleInstanceRole {
  kPrimary,         // owns the name and serves later starts
  kHandedOver,      // another process owns it; the arguments were sent there
  kWithoutService,  // no bus, or the bus failed: run alone
};

struct SingleInstanceStart {
  SingleInstanceRole role = SingleInstanceRole::kWithoutService;
  std::shared_ptr<SingleInstanceService> service;  // set for kPrimary only
};

using SecondLaunchHandler = std::function<void(std::vector<std::string> args, std::string cwd)>;

// Connects to the session bus and claims the name of `identifier`. As the
// primary, `handler` is called for each later start on the service's own
// thread. Otherwise `args` and `cwd` are handed to the owner (the call's
// answer is waited for briefly and ignored).
SingleInstanceStart start_single_instance(std::string_view identifier,
                                          const std::vector<std::string>& args,
                                          const std::string& cwd, SecondLaunchHandler handler);

class SingleInstanceService {
 public:
  ~SingleInstanceService();  // stops and waits for the service thread
  SingleInstanceService(const SingleInstanceService&) = delete;
  SingleInstanceService& operator=(const SingleInstanceService&) = delete;

  // Gives the name back and stops serving, without waiting for a callback
  // that is still running (at application exit it may be waiting for the
  // main thread). Safe to call more than once.
  void release();

  struct Impl;

 private:
  friend SingleInstanceStart start_single_instance(std::string_view,
                                                   const std::vector<std::string>&,
                                                   const std::string&, SecondLaunchHandler);
  explicit SingleInstanceService(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace velto::platform
