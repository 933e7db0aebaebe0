#pragma once

#include <string>

// The directory of the DLL this is linked into, with its trailing backslash:
// where a double finds its script and writes its call log.
std::wstring OwnDirectory();
