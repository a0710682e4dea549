// Result<T>: a value or a short user-facing message. Failures travel as values
// all the way to the page that asked; the message is never rewritten on the way.
//
// g++ 12 in C++23 mode has std::expected. clang 14 (used only for the libFuzzer
// builds) cannot compile libstdc++'s <expected>, so a small stand-in with the
// same spelling of the parts we use is provided there. Code must only use:
// has_value(), operator bool, operator*, operator->, value(), error(), and
// velto::fail(...) to build a failure.
//
// VELTO_TRY(expression) passes a failure on: it evaluates a Result or Status,
// returns its message as this function's failure when it holds one, and
// otherwise gives the value (nothing for a Status):
//
//   auto text = VELTO_TRY(read_file(path, kLimit));
//   VELTO_TRY(write_file_atomic(path, text));
//
// VELTO_CO_TRY is the same for coroutines (co_return). Both are GNU statement
// expressions, which g++ and clang accept.
#pragma once

#include <string>
#include <utility>

#if defined(__cpp_concepts) && __cpp_concepts >= 202002L && __has_include(<expected>)
#include <expected>
#define VELTO_HAVE_STD_EXPECTED 1
#endif

namespace velto {

#ifdef VELTO_HAVE_STD_EXPECTED

template <class T>
using Result = std::expected<T, std::string>;

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

#else

namespace detail {

struct Failure {
  std::string message;
};

template <class T>
class Expected {
 public:
  Expected() requires std::is_default_constructible_v<T> : ok_(true), value_() {}
  template <class U = T>
  Expected(U&& value) requires std::is_constructible_v<T, U&&>  // NOLINT: implicit like std
      : ok_(true), value_(std::forward<U>(value)) {}
  Expected(Failure failure) : ok_(false), error_(std::move(failure.message)) {}  // NOLINT

  Expected(const Expected& other) : ok_(other.ok_) {
    if (ok_)
      new (&value_) T(other.value_);
    else
      new (&error_) std::string(other.error_);
  }
  Expected(Expected&& other) noexcept : ok_(other.ok_) {
    if (ok_)
      new (&value_) T(std::move(other.value_));
    else
      new (&error_) std::string(std::move(other.error_));
  }
  Expected& operator=(Expected other) noexcept {
    destroy();
    ok_ = other.ok_;
    if (ok_)
      new (&value_) T(std::move(other.value_));
    else
      new (&error_) std::string(std::move(other.error_));
    return *this;
  }
  ~Expected() { destroy(); }

  bool has_value() const noexcept { return ok_; }
  explicit operator bool() const noexcept { return ok_; }
  T& operator*() & { return value_; }
  const T& operator*() const& { return value_; }
  T&& operator*() && { return std::move(value_); }
  T* operator->() { return &value_; }
  const T* operator->() const { return &value_; }
  T& value() & { return value_; }
  const T& value() const& { return value_; }
  T&& value() && { return std::move(value_); }
  std::string& error() & { return error_; }
  const std::string& error() const& { return error_; }
  std::string&& error() && { return std::move(error_); }

 private:
  void destroy() {
    if (ok_)
      value_.~T();
    else
      error_.~basic_string();
  }
  bool ok_;
  union {
    T value_;
    std::string error_;
  };
};

template <>
class Expected<void> {
 public:
  Expected() = default;
  Expected(Failure failure) : ok_(false), error_(std::move(failure.message)) {}  // NOLINT
  bool has_value() const noexcept { return ok_; }
  explicit operator bool() const noexcept { return ok_; }
  void operator*() const {}
  void value() const {}
  std::string& error() & { return error_; }
  const std::string& error() const& { return error_; }
  std::string&& error() && { return std::move(error_); }

 private:
  bool ok_ = true;
  std::string error_;
};

}  // namespace detail

template <class T>
using Result = detail::Expected<T>;

using Status = Result<void>;

inline detail::Failure fail(std::string message) {
  return detail::Failure{std::move(message)};
}

#endif

}  // namespace velto

#define VELTO_TRY_IMPL(keyword, expression)                                              \
  ({                                                                                     \
    auto&& velto_try_result_ = (expression);                                             \
    if (!velto_try_result_) keyword ::velto::fail(std::move(velto_try_result_).error()); \
    std::move(velto_try_result_).value();                                                \
  })
#define VELTO_TRY(expression) VELTO_TRY_IMPL(return, expression)
#define VELTO_CO_TRY(expression) VELTO_TRY_IMPL(co_return, expression)
