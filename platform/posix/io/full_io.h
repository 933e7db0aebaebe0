#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "io/poll_wait.h"

namespace platform::posix {

// Reads size bytes at offset, fewer only at the end of the file; -1 on an error.
int64_t ReadFullAt(int fd, char* data, size_t size, uint64_t offset);
// Writes all the bytes at offset.
bool WriteFullAt(int fd, std::string_view bytes, uint64_t offset);

// How moving all the bytes through a socket ended; after kFailed errno says why.
enum class Transfer { kDone, kClosed, kFailed, kTimedOut };
// Both wait for a non-blocking socket up to the deadline. A send never raises
// SIGPIPE: a peer that has gone must not end the process.
Transfer SendAll(int socket, const char* data, size_t size, Deadline deadline);
Transfer ReceiveAll(int socket, char* data, size_t size, Deadline deadline);

}  // namespace platform::posix
