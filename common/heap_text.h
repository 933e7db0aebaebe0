#pragma once

#include <cstdlib>
#include <memory>

struct FreeHeapText {
  void operator()(void* text) const { std::free(text); }
};

// Heap texts handed to a caller; empty when memory was exhausted.
using HeapText = std::unique_ptr<char[], FreeHeapText>;
using WideText = std::unique_ptr<char16_t[], FreeHeapText>;
