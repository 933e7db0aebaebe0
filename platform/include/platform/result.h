#pragma once

#include <string>
#include <utility>
#include <variant>

namespace platform {

// Why a call across a seam gave nothing.
enum class Failure {
  kMissing,   // the file, key or value is not there
  kUnusable,  // it is there, but of the wrong kind or too large
  kSystem,    // the system refused or failed; the reason says how
};

// The one way the seams report failure: a value, or the failure with the
// system's words for it.
template <class T>
class Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Failure failure, std::string reason = {})
      : state_(Failed{failure, std::move(reason)}) {}

  explicit operator bool() const { return std::holds_alternative<T>(state_); }
  const T& operator*() const& { return std::get<T>(state_); }
  T&& operator*() && { return std::get<T>(std::move(state_)); }
  const T* operator->() const { return &std::get<T>(state_); }

  // Only when there is no value.
  Failure failure() const { return std::get<Failed>(state_).failure; }
  const std::string& reason() const { return std::get<Failed>(state_).reason; }

 private:
  struct Failed {
    Failure failure;
    std::string reason;
  };
  std::variant<T, Failed> state_;
};

}  // namespace platform
