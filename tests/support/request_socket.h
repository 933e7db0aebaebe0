#pragma once

#include <string>

#include "support/temp_directory.h"

// Puts the request port of the agent and its clients in this test's own place while it
// lives: on Linux QUORVEL_REQUEST_SOCKET names a socket in a fresh directory. Windows names
// are fixed.
// The log text without the note that the socket could not be given to its
// group, which a test run by a user outside that group always gets.
std::string WithoutGroupNote(std::string logText);

class ScopedRequestSocket {
 public:
  ScopedRequestSocket();
  ~ScopedRequestSocket();
  ScopedRequestSocket(const ScopedRequestSocket&) = delete;
  ScopedRequestSocket& operator=(const ScopedRequestSocket&) = delete;

  std::string path() const { return directory_.Path("request.sock"); }
  const TempDirectory& directory() const { return directory_; }

 private:
  TempDirectory directory_;
  std::string previous_;
  bool hadPrevious_ = false;
};
