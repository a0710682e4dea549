// Operating-system errors turned into the text users see: the system's own
// message followed by " (os error N)". Converted once, at the platform edge.
#pragma once

#include <string>
#include <system_error>

namespace velto::platform {

// The text for an errno value, e.g. "No such file or directory (os error 2)".
std::string io_error_text(int error_number);

// The same for a std::error_code of the system category (other categories keep
// their own message and get no number).
std::string io_error_text(const std::error_code& error);

// The text for the current value of errno.
std::string last_io_error_text();

}  // namespace velto::platform
