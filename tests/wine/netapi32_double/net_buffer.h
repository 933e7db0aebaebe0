#pragma once

// Buffers that the double hands out, marked so that its NetApiBufferFree
// can tell them from any other pointer and catch a second free.

#include <cstddef>

void* AllocateNetBuffer(size_t size);

// False (and nothing freed) for a pointer this double did not hand out,
// or one already freed.
bool FreeNetBuffer(void* buffer);
