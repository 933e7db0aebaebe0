#pragma once

#include <cstdint>
#include <string>

// Bytes for reading: "999 B", then three significant digits in kB, MB, GB
// or TB, each 1000 of the one before ("1.23 kB", "45.6 MB", "789 GB").
// Past 999 TB the figure grows in TB.
std::string ByteUnitsText(int64_t bytes);
