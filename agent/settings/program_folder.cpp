#include "program_folder.h"

#include <algorithm>
#include <cstring>

char* ProgramFolder::PathToBuffer(char* destination, size_t size, const char* fileName) const {
  if (size == 0) return destination;
  size_t used = std::min(directory_.size(), size - 1);
  std::memcpy(destination, directory_.data(), used);
  size_t added = std::min(std::strlen(fileName), size - 1 - used);
  std::memcpy(destination + used, fileName, added);
  destination[used + added] = '\0';
  return destination;
}
