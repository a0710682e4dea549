// Closed standard streams are replaced by the null device, and open ones are
// left alone. Each case runs in a child process, whose streams it may close.
#include "src/start/standard_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "tests/support/bound.h"

namespace velto::start {
namespace {

bool is_null_device(int fd) {
  struct stat stream {
  }, null{};
  return fstat(fd, &stream) == 0 && stat("/dev/null", &null) == 0 && S_ISCHR(stream.st_mode) &&
         stream.st_rdev == null.st_rdev;
}

int lowest_free_descriptor() {
  int fd = open("/dev/null", O_RDONLY);
  if (fd >= 0) close(fd);
  return fd;
}

// Runs `body` in a child and gives its exit code (-1 when it did not end
// normally within the bound).
int in_child(const std::function<int()>& body) {
  pid_t child = fork();
  if (child == 0) _exit(body());
  if (child < 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + velto::test_support::kEventBound;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StandardStreams, EachClosedOneGetsTheNullDeviceAndOpenOnesStay) {
  const std::set<int> cases[] = {{0}, {1}, {2}, {0, 2}, {0, 1, 2}, {}};
  for (const std::set<int>& closed : cases) {
    SCOPED_TRACE(::testing::PrintToString(closed));
    int code = in_child([&] {
      // A pipe stands for an open stream that must be kept.
      int kept[2];
      if (pipe(kept) != 0) return 10;
      for (int fd = 0; fd <= 2; ++fd) {
        if (dup2(kept[fd == 0 ? 0 : 1], fd) < 0) return 11;
      }
      close(kept[0]);
      close(kept[1]);
      const int lowest_free = lowest_free_descriptor();
      for (int fd : closed) close(fd);
      open_missing_standard_streams();
      for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1) return 20 + fd;  // still closed
        if (closed.count(fd) != is_null_device(fd) ? 1 : 0) return 30 + fd;
      }
      // Nothing else was left open.
      return lowest_free_descriptor() == lowest_free ? 0 : 40;
    });
    EXPECT_EQ(code, 0);
  }
}

}  // namespace
}  // namespace velto::start
