#pragma once
// TARNEL_TRY: the one way a failure is passed up.
//
//   auto node = TARNEL_TRY(read_node(id));   // the value, or return the error
//   TARNEL_TRY(store.put(id, bytes));          // an expected<void, E> too
//
// The expression is a std::expected. On failure the enclosing function
// (which returns a std::expected<T, F>) returns the error: unchanged when F
// is E, made into an F when F can be made from an E, or converted by F::from
// (as TarnelError::from converts the lower modules' errors). On success the
// macro gives the value, moved out.
//
// It is written as a statement expression, a GNU extension that both g++ and
// clang accept, because standard C++ has no expression that returns from the
// enclosing function.

#include <concepts>
#include <expected>
#include <type_traits>
#include <utility>

namespace tarnel::platform {

// The error on its way up; it becomes whatever std::expected the enclosing
// function returns.
template <typename E>
struct PassedError {
  E error;

  template <typename T, typename F>
  operator std::expected<T, F>() && {
    if constexpr (std::is_same_v<F, E> || std::is_constructible_v<F, E&&>) {
      return std::unexpected<F>(F(std::move(error)));
    } else {
      return std::unexpected<F>(F::from(std::move(error)));
    }
  }
};

template <typename E>
PassedError<std::decay_t<E>> pass_error(E&& error) {
  return {std::forward<E>(error)};
}

}  // namespace tarnel::platform

#define TARNEL_TRY(...)                                                              \
  ({                                                                                 \
    auto&& tarnel_try_result_ = (__VA_ARGS__);                                       \
    if (!tarnel_try_result_)                                                         \
      return ::tarnel::platform::pass_error(std::move(tarnel_try_result_).error());  \
    std::move(tarnel_try_result_).value();                                           \
  })
