/*
 * Appends to and drains the linear LogBuffer, keeping the text NUL-terminated and cutting only at
 * whole characters.
 */
#include "log_buffer.h"

#include <cstring>

#include "platform/ansi_text.h"

void LogBufferAppend(LogBuffer& buffer, const char* text, size_t length) {
  // One byte is held back, so the byte after the text is always zero. Once the buffer is full,
  // room is 0 and further text is dropped until a read empties it.
  size_t room = LogBuffer::kSize - 1 - buffer.writePosition;
  size_t n = platform::WholeCharacterPrefix(text, length, room);
  char* at = buffer.text + buffer.writePosition;
  std::memcpy(at, text, n);
  std::memset(at + n, 0, LogBuffer::kSize - buffer.writePosition - n);
  buffer.writePosition += n;
}

bool LogBufferRead(LogBuffer& buffer, char* area, size_t capacity) {
  size_t waiting = buffer.writePosition - buffer.readPosition;
  if (capacity == 0) return waiting > 0;
  size_t n =
      platform::WholeCharacterPrefix(buffer.text + buffer.readPosition, waiting, capacity - 1);
  std::memcpy(area, buffer.text + buffer.readPosition, n);
  area[n] = '\0';
  buffer.readPosition += n;
  if (buffer.readPosition < buffer.writePosition) return true;
  // Only a read that takes everything frees the space. With kSize 10000, after 9000 bytes written
  // and 4000 read, just 999 bytes of room remain.
  buffer.readPosition = buffer.writePosition = 0;
  return false;
}
