#pragma once

#include <chrono>

namespace platform {

using SocketDeadline = std::chrono::steady_clock::time_point;

// Waits until the socket reports one of the poll events, or an error or
// hang-up that the next call on it reveals. False when the deadline passes.
bool WaitForSocket(int socket, short events, SocketDeadline deadline);

}  // namespace platform
