#pragma once

#include <cstddef>

// Log text waiting for the request port: linear, not a ring. Positions go
// back to the start only when a read has taken everything.
struct LogBuffer {
  static constexpr size_t kSize = 10000;
  char text[kSize] = {};
  size_t writePosition = 0;
  size_t readPosition = 0;
};

// Appends what fits of the text, never a part of a character.
void LogBufferAppend(LogBuffer& buffer, const char* text, size_t length);

// Moves at most capacity - 1 bytes into area and terminates them. Returns true
// when unread text remains. A capacity of 0 writes nothing and moves nothing.
bool LogBufferRead(LogBuffer& buffer, char* area, size_t capacity);
