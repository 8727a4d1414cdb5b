// runtime::run_blocking for results that have no default value.
// `fn` should hold only references to the awaiting task's own objects: what is captured travels
// through several coroutine frames, and copies of references are free to make and to drop.
#pragma once

#include <optional>
#include <type_traits>

#include "runtime/runtime.hpp"

namespace updater::detail {

template <class F>
auto on_blocking_pool(F fn) -> runtime::Task<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto job = [&fn] { return std::optional<R>(fn()); };
  auto result = co_await runtime::run_blocking(job);
  co_return std::move(*result);
}

}  // namespace updater::detail
