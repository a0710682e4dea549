// Environment access that is safe from any thread once start-up has finished
// (the program never changes its own environment).
#pragma once

#include <optional>
#include <string>

namespace velto::platform {

// The variable's value, or nothing when it is unset.
std::optional<std::string> env_var(const char* name);

}  // namespace velto::platform
