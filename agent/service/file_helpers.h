#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/heap_text.h"
#include "platform/profile_files.h"
#include "platform/registry.h"

// Where the agent's files are, and how it reads its profile files and settings.

bool FileExists(const char* path);

// The program's own directory, ending in a path separator. Valid until exit.
const std::string& ModuleDirectory();

// ModuleDirectory followed by the name, cut to size - 1 bytes and terminated.
char* ModulePathToBuffer(char* destination, size_t size, const char* fileName);

std::string ModulePath(const char* fileName);

// The section's "key=value" entries, each ended by NUL, and an extra NUL.
// Empty when no block can be obtained.
HeapText ReadProfileSection(platform::ProfileFiles& files, const char* section, const char* file);

// destination := the key's value, or the default; unchanged when the value is
// too long for the largest buffer.
void ReadProfileString(platform::ProfileFiles& files, const char* section, const char* key,
                       const char* defaultText, std::string& destination, const char* file);

uint32_t ReadRegistryDword(platform::Registry& registry, platform::RegistryRoot root,
                           const char* subkey, const char* name, uint32_t defaultValue);
