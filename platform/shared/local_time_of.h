#pragma once

#include <ctime>

#include "platform/clock.h"

namespace platform {

inline LocalTime LocalTimeOf(const std::tm& local) {
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
          local.tm_min,         local.tm_sec,     local.tm_wday};
}

}  // namespace platform
