#pragma once

#include <string>
#include <vector>

// A Unix stream socket at `path` that never accepts, its listen queue full:
// whoever connects next finds the port busy. Removed with this.
class FullListenQueue {
 public:
  explicit FullListenQueue(const std::string& path);
  ~FullListenQueue();
  FullListenQueue(const FullListenQueue&) = delete;
  FullListenQueue& operator=(const FullListenQueue&) = delete;

  bool full() const { return full_; }

 private:
  int listener_ = -1;
  std::vector<int> queued_;
  bool full_ = false;
  std::string path_;
};
