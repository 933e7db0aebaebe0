#pragma once

#include "heap_text.h"

// Wide text is UTF-16 on every platform, so lengths and cuts agree.

// ANSI code page text to wide text.
WideText ToWide(const char* text);

// Wide text to the ANSI code page.
HeapText ToMultiByte(const char16_t* text);

size_t WideLength(const char16_t* text);
