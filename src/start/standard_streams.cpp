// Closed standard streams are replaced by the null device.
#include "src/start/standard_streams.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace velto::start {

void open_missing_standard_streams() noexcept {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() gives the lowest free number, which is this one: the lower
    // ones are open by now.
    int opened = open("/dev/null", O_RDWR);
    if (opened < 0) continue;  // nothing better to be had
    if (opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

}  // namespace velto::start
