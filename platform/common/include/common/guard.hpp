// The one guard for code that C calls back: a libcurl, GLib, GTK, WebKit or libzip callback must
// not let a C++ exception pass through the C frames above it.
#pragma once

#include <exception>
#include <type_traits>
#include <utility>

namespace common {

// The exception's own text: what() of a std::exception, else "unknown exception". The pointer
// lives as long as `e`; nothing is allocated.
const char* exception_what(const std::exception_ptr& e) noexcept;

// Writes "{where}: {what}" as one line to standard error, without allocating.
void report_failure(const char* where, const char* what) noexcept;

// Runs `body()`. When it throws, whatever it throws, `on_failure(std::current_exception())` gives
// the result instead. `on_failure` must not throw itself.
template <class Body, class OnFailure>
auto guarded(Body&& body, OnFailure&& on_failure) noexcept -> std::invoke_result_t<Body&> {
  try {
    return body();
  } catch (...) {
    return on_failure(std::current_exception());
  }
}

// An `on_failure` that reports the exception on standard error under `where` and gives `fallback`.
template <class R>
auto report_and_give(const char* where, R fallback) {
  return [where, fallback = std::move(fallback)](const std::exception_ptr& e) noexcept -> R {
    report_failure(where, exception_what(e));
    return fallback;
  };
}
inline auto report(const char* where) {
  return
      [where](const std::exception_ptr& e) noexcept { report_failure(where, exception_what(e)); };
}

}  // namespace common
