#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace platform {

// Why a call across a seam gave nothing.
enum class Failure {
  kMissing,   // the file, key or value is not there
  kUnusable,  // it is there, but of the wrong kind or too large
  kSystem,    // the system refused or failed; the reason says how
};

// The usual error: the failure with the system's words for it.
struct Fault {
  Failure failure;
  std::string reason;
};

// The one way the seams report failure: a value, or the error. A seam with
// errors of its own kind names them as Error.
template <class T, class Error = Fault>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}
  Result(Failure failure, std::string reason = {}) requires std::is_same_v<Error, Fault>
      : state_(std::in_place_index<1>, Fault{failure, std::move(reason)}) {}

  explicit operator bool() const { return state_.index() == 0; }
  const T& operator*() const& { return std::get<0>(state_); }
  T&& operator*() && { return std::get<0>(std::move(state_)); }
  const T* operator->() const { return &std::get<0>(state_); }

  // Only when there is no value.
  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

}  // namespace platform
