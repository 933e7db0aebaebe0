#pragma once

#include "platform/clock.h"
#include "platform/file_server.h"
#include "platform/profile_files.h"
#include "support/temp_directory.h"

// Puts a store on files in the directory, the file server and a fresh sampler
// into the agent's state for one test; Release lets them go again.
void UseSamplerInputs(platform::ProfileFiles& files, platform::Clock& clock,
                      const TempDirectory& directory, platform::FileServer& server);
void ReleaseSamplerInputs();
