// Programming errors: the one way the program stops on a state its own code
// should never reach. Failures that users or pages can cause are values
// (Result/Status), never a panic.
#pragma once

#include <string_view>

namespace velto::platform {

// Writes "panic: <message>" on standard error and aborts, so that a core dump
// or a test's death check sees the state as it was. Never returns, never
// throws, and is safe on any thread.
[[noreturn]] void panic(std::string_view message);

}  // namespace velto::platform
