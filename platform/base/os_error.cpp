// Operating-system error texts.
#include "platform/base/os_error.h"

#include <cerrno>
#include <cstring>

namespace velto::platform {

std::string io_error_text(int error_number) {
  char buffer[256];
  // GNU strerror_r returns the message, which may or may not live in buffer.
  const char* message = strerror_r(error_number, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(error_number) + ")";
}

std::string io_error_text(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return io_error_text(error.value());
  }
  return error.message();
}

std::string last_io_error_text() {
  return io_error_text(errno);
}

}  // namespace velto::platform
