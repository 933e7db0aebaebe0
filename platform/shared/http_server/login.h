#pragma once

namespace platform::http {

// A request's credentials, as its endpoint judges them.
enum class Login {
  kAllowed,
  kRefused,
  kBusy,  // too many waiting to be checked: asked to come back
};

}  // namespace platform::http
