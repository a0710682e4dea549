// Random bytes from the operating system's random source, for everything
// that must not be guessed: UUIDs, the per-window invoke secret.
#pragma once

#include <cstdint>
#include <span>

#include "platform/base/result.h"

namespace velto::platform {

// Fills `out` from getrandom(2), retrying while interrupted. Fails with the
// OS text (io_error_text) when the source cannot be read.
[[nodiscard]] Status random_bytes(std::span<std::uint8_t> out);

}  // namespace velto::platform
