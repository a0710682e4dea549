// Closing the running installed copy. The process is held through a pidfd
// from before its executable is checked until the end of the wait: a process
// id that is given to another process meanwhile is never signalled, and a
// process that has ended but is not yet reaped by its parent counts as gone.
// Where no pidfd can be had (an old kernel, a sandbox that forbids the call,
// no descriptor left), the process is addressed by its id, with its
// executable checked right before the signal and at every look after it.
#include "src/installation/close_running.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/base/files.h"
#include "platform/shell/single_instance.h"
#include "src/installation/bundle.h"

namespace velto::installation {
namespace {

// Through syscall(2): this C library's <sys/pidfd.h> lacks C linkage for C++.
int open_pidfd(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}
int send_signal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

constexpr const char* kExecutableName = "velto-presenter";
constexpr const char* kReplacedExecutableName = "velto-presenter (deleted)";

// Whether the process's executable file is called like this program's
// (only the name counts, not its folder).
bool runs_this_program(std::uint32_t pid) {
  auto target = platform::read_symlink_target("/proc/" + std::to_string(pid) + "/exe");
  if (!target) return false;
  const std::filesystem::path name = std::filesystem::path(*target).filename();
  return name == kExecutableName || name == kReplacedExecutableName;
}

bool has_ended(const platform::FileDescriptor& process) {
  pollfd entry{process.get(), POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&entry, 1, 0);
  } while (ready < 0 && errno == EINTR);
  // A pidfd turns readable when its process ends; an error cannot be told
  // from an end, and waiting on would only end in the same message.
  return ready != 0;
}

// Looks `wait.checks` times, `wait.pause` apart, the first time at once.
template <class Gone>
Status wait_until_gone(const CloseWait& wait, Gone gone) {
  for (int check = 0; check < wait.checks; ++check) {
    if (gone()) return {};
    std::this_thread::sleep_for(wait.pause);
  }
  return fail(kCloseAndRetry);
}

// The same steps by process id alone. An ended process has no executable
// link any more (also while it waits to be reaped), and an id handed on to
// another program no longer names this one: either way it is gone.
Status close_by_process_id(pid_t pid, const CloseWait& wait) {
  if (!runs_this_program(static_cast<std::uint32_t>(pid))) return fail(kCloseBeforeInstalling);
  if (::kill(pid, SIGTERM) != 0) {
    if (errno == ESRCH) return {};
    return fail(kCouldNotClose);
  }
  return wait_until_gone(wait,
                         [pid] { return !runs_this_program(static_cast<std::uint32_t>(pid)); });
}

}  // namespace

std::string installed_instance_bus_name() {
  return platform::single_instance_bus_name(kAppIdentifier);
}

Status close_running_instance(platform::BusClient& bus, const CloseWait& wait) {
  auto owner = bus.name_owner_process(installed_instance_bus_name());
  if (!owner) {
    switch (owner.error().kind) {
      case platform::BusError::Kind::kNoOwner:
        return {};
      case platform::BusError::Kind::kCall:
        return fail(kCouldNotRestart + owner.error().text);
      case platform::BusError::Kind::kConnect:
      case platform::BusError::Kind::kBadReply:
        return fail(owner.error().text);
    }
  }
  const std::uint32_t pid = *owner;
  // 0 and ids beyond pid_t would address process groups when signalled.
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX) ||
      static_cast<pid_t>(pid) == ::getpid()) {
    return fail(kCloseBeforeInstalling);
  }
  platform::FileDescriptor process(open_pidfd(static_cast<pid_t>(pid)));
  if (!process.valid()) {
    if (errno == ESRCH) return fail(kCloseBeforeInstalling);
    return close_by_process_id(static_cast<pid_t>(pid), wait);
  }
  // The executable is read while the pidfd holds the process: if the process
  // is still there after the read, the read was about that very process.
  if (!runs_this_program(pid)) return fail(kCloseBeforeInstalling);
  if (has_ended(process)) return {};

  if (send_signal(process.get(), SIGTERM) != 0) {
    if (errno == ESRCH) return {};
    return fail(kCouldNotClose);
  }
  return wait_until_gone(wait, [&process] { return has_ended(process); });
}

Status close_running_instance() {
  platform::SessionBusClient bus;
  return close_running_instance(bus);
}

}  // namespace velto::installation
