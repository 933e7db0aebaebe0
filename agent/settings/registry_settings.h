#pragma once

#include <cstdint>

#include "platform/registry.h"

// The key under which the agent's settings are kept.
inline constexpr const char* kAgentSettingsKey = "SOFTWARE\\Halvarden\\Quorvel\\agent";

// The value's four bytes, little-endian; the default when it cannot be read.
uint32_t ReadRegistryDword(platform::Registry& registry, platform::RegistryRoot root,
                           const char* subkey, const char* name, uint32_t defaultValue);
