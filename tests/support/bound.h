// The deadline for any event a test waits for: a page that loads, a thread
// that answers, a process that ends. Generous, because a busy machine may take
// many times longer than an idle one, and the same everywhere; a wait that
// ends sooner ends as soon as its event comes, so the bound costs nothing
// when the test passes. (Waits for something that must not happen are not
// bounds of this kind: they stay short and say so where they are.)
#pragma once

#include <chrono>

namespace velto::test_support {

inline constexpr std::chrono::seconds kEventBound{60};

}  // namespace velto::test_support
