#pragma once

#include <chrono>
#include <cstdint>

namespace platform::posix {

using Deadline = std::chrono::steady_clock::time_point;

// Now plus the time-out; no deadline (Deadline::max) for kForever, or one too far to tell.
Deadline DeadlineAfter(std::chrono::milliseconds timeout);
// Milliseconds for poll until the deadline; -1 for no deadline.
int PollTimeout(Deadline deadline);

// Waits until the socket reports one of the poll events, or an error or
// hang-up that the next call on it reveals. False when the deadline passes.
bool WaitForSocket(int socket, short events, Deadline deadline);

}  // namespace platform::posix
