#pragma once

#include <optional>
#include <string>

#include "common/event_log.h"
#include "platform/registry.h"

// The text value `name` of the agent's key; nothing when it is missing or
// cannot be read, the latter logged as "NAME ignored: ...; FALLBACK" and told
// in *unreadable when given.
std::optional<std::string> ReadTextSetting(platform::Registry& registry, EventLog& log,
                                           const char* name, const char* fallback,
                                           bool* unreadable = nullptr);

// Logs "NAME ignored: ERROR; FALLBACK" for a value that cannot be used.
void LogSettingIgnored(EventLog& log, const char* name, const std::string& error,
                       const char* fallback);
