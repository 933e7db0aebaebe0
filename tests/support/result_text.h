#pragma once

#include <string>

#include "platform/result.h"

// The text read, or the failure's kind in angle brackets, for tables of cases.
inline std::string TextOrFailure(const platform::Result<std::string>& text) {
  if (text) return *text;
  switch (text.error().failure) {
    case platform::Failure::kMissing:
      return "<missing>";
    case platform::Failure::kUnusable:
      return "<unusable>";
    case platform::Failure::kSystem:
      break;
  }
  return "<system>";
}
