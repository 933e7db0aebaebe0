#pragma once

#include <chrono>
#include <thread>

// Polls the condition four times a second until it holds; false when the
// timeout passed first.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return true;
}
