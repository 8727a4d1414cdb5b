// A value or an error text (or another error type): the return type of every fallible operation.
#pragma once

#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace common {

// Marks a value as an error so a Result constructor can tell it from a value; F only has to
// convert to the Result's E.
template <class E = std::string>
struct Err {
  E error;
};

template <class E>
Err(E) -> Err<E>;
// Builds the usual string error, so a function returning Result<T> can return err("...") directly.
inline Err<std::string> err(std::string text) {
  return Err<std::string>{std::move(text)};
}

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  // Implicit, so a T can be returned where a Result is expected.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  // Anything that converts to T, e.g. one JSON flavour into another.
  template <class U, class = std::enable_if_t<!std::is_same_v<std::decay_t<U>, T> &&
                                              !std::is_same_v<std::decay_t<U>, Result> &&
                                              std::is_convertible_v<U&&, T>>>
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}
  template <class F, class = std::enable_if_t<std::is_convertible_v<F, E>>>
  Result(Err<F> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

  // Index 0 of the variant holds the value, index 1 the error.
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Each value accessor checks first and throws std::logic_error on an error; error() does no
  // check, so on a success std::get throws std::bad_variant_access.
  T& value() & { return check(), std::get<0>(v_); }
  const T& value() const& { return check(), std::get<0>(v_); }
  // Moves the value out of an rvalue Result, as in std::move(r).value().
  T&& value() && { return check(), std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  void check() const {
    if (!ok()) throw std::logic_error("Result::value() on an error");
  }
  std::variant<T, E> v_;
};

// The void form keeps a default-constructed E beside a flag: a default Result<void> is a success,
// and only an Err makes it a failure.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class F, class = std::enable_if_t<std::is_convertible_v<F, E>>>
  Result(Err<F> e) : error_(E(std::move(e.error))), ok_(false) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_{};
  bool ok_ = true;
};

}  // namespace common
