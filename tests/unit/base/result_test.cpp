// Passing failures on with VELTO_TRY / VELTO_CO_TRY, and the one panic.
#include "platform/base/result.h"

#include <gtest/gtest.h>

#include <coroutine>
#include <memory>
#include <string>

#include "platform/base/panic.h"

namespace velto {
namespace {

Result<int> number(bool ok) {
  if (!ok) return fail("no number here");
  return 7;
}

Status step(bool ok, int& ran) {
  ++ran;
  if (!ok) return fail("step refused");
  return {};
}

// Stops at the first failure, with that failure's message unchanged.
Result<int> twice(bool first, bool second, int& ran) {
  const int a = VELTO_TRY(number(first));
  VELTO_TRY(step(second, ran));
  VELTO_TRY(step(true, ran));
  return a * 2;
}

TEST(TryTest, GivesTheValueOrPassesTheFirstFailureOn) {
  struct Case {
    bool first, second;
    const char* error;  // null: success
    int steps_run;
  } cases[] = {
      {true, true, nullptr, 2},
      {false, true, "no number here", 0},
      {true, false, "step refused", 1},
  };
  for (const auto& c : cases) {
    int ran = 0;
    auto result = twice(c.first, c.second, ran);
    EXPECT_EQ(ran, c.steps_run);
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    } else {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(*result, 14);
    }
  }
}

Result<std::unique_ptr<std::string>> owned(bool ok) {
  if (!ok) return fail("nothing owned");
  return std::make_unique<std::string>("kept");
}

Result<std::string> unwrap(bool ok) {
  std::unique_ptr<std::string> value = VELTO_TRY(owned(ok));
  return *value;
}

TEST(TryTest, MovesAValueThatCannotBeCopied) {
  EXPECT_EQ(unwrap(true).value(), "kept");
  EXPECT_EQ(unwrap(false).error(), "nothing owned");
}

// The smallest eager coroutine that co_returns a Result into `out`.
struct Eager {
  struct promise_type {
    promise_type(bool, Result<int>& out) : out(&out) {}
    Result<int>* out;
    Eager get_return_object() { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_value(Result<int> value) { *out = std::move(value); }
    void unhandled_exception() { std::terminate(); }
  };
};

Eager doubled(bool ok, Result<int>&) {
  const int a = VELTO_CO_TRY(number(ok));
  co_return a * 2;
}

TEST(TryTest, CoroutinesPassFailuresOnWithCoReturn) {
  Result<int> out = fail("not run");
  doubled(true, out);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, 14);
  doubled(false, out);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "no number here");
}

TEST(PanicDeathTest, WritesTheMessageAndAborts) {
  EXPECT_DEATH(platform::panic("state not managed for type X"),
               "^panic: state not managed for type X\n");
}

}  // namespace
}  // namespace velto
