#pragma once

#include <cstdint>
#include <string>

#include "platform/registry.h"

// The key under which the agent's settings are kept.
inline constexpr const char* kAgentSettingsKey = "SOFTWARE\\Halvarden\\Quorvel\\agent";

// The value's four bytes, little-endian; the default when it is missing or cannot be
// read, the latter told in *unusable when given.
uint32_t ReadRegistryDword(platform::Registry& registry, const char* key, const char* name,
                           uint32_t defaultValue, bool* unusable = nullptr);

// Why a number setting that is there was not used, and what is used instead.
std::string NumberSettingIgnored(const char* name, const std::string& fallback);
