#pragma once

#include <cstdint>
#include <string>

#include "common/event_log.h"
#include "platform/registry.h"

// The key under which the agent's settings are kept.
inline constexpr const char* kAgentSettingsKey = "SOFTWARE\\Halvarden\\Quorvel\\agent";

// The value's four bytes, little-endian; the default when it is missing or cannot be
// read, the latter told in *unusable when given.
uint32_t ReadRegistryDword(platform::Registry& registry, const char* key, const char* name,
                           uint32_t defaultValue, bool* unusable = nullptr);

// A number setting from lowest to highest; the default when it is missing,
// and, told to the log, when it cannot be read or is out of range.
uint32_t ReadBoundedDword(platform::Registry& registry, EventLog& log, const char* name,
                          uint32_t defaultValue, uint32_t lowest, uint32_t highest);

// Why a number setting that is there was not used, and what is used instead.
std::string NumberSettingIgnored(const char* name, const std::string& fallback);
