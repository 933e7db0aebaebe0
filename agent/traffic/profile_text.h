#pragma once

#include <string>

#include "common/heap_text.h"
#include "platform/profile_files.h"

// Reads of the profile files in buffers that grow until the text fits.

// The section's "key=value" entries, each ended by NUL, and an extra NUL.
// Empty when no block can be obtained.
HeapText ReadProfileSection(platform::ProfileFiles& files, const char* section, const char* file);

// destination := the key's value, or the default; unchanged when the value is
// too long for the largest buffer.
void ReadProfileString(platform::ProfileFiles& files, const char* section, const char* key,
                       const char* defaultText, std::string& destination, const char* file);
