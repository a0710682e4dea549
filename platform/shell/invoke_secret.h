// The per-window secret that only the shell's own top-frame page script
// holds: made from the OS random source and compared in constant time, so a
// sub-frame (or any script without it) cannot pass as the window's page.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace velto::platform {

// 128 random bits from the OS random source, as 32 lower-case hex digits.
[[nodiscard]] Result<std::string> make_invoke_secret();

// True when both texts are equal; the time taken depends only on their
// lengths, never on where they first differ.
bool secrets_equal(std::string_view expected, std::string_view given);

}  // namespace velto::platform
