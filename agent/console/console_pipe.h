#pragma once

#include <cstdint>

// The agent's console stream. One reader at a time; the agent finds it by
// writing, and learns that it has gone when a write fails.

// Makes the endpoint anew; a reader still attached to the old one sees its
// stream end.
void ConsoleCreate();

// 1 when this call found a newly attached console (it has received "\n").
int ConsoleProbe();

// 0 when written, 1 when not.
int ConsoleWrite(const char* text);

// The value formatted with a printf-style format of at most one directive.
void ConsoleWriteNumber(const char* format, int32_t value);
