#pragma once

#include <string>

// Gives this test named objects of its own, and removes them afterwards.
// Under Wine every run has a fresh prefix, so the names are left as they are.
class ScopedIpcNamespace {
 public:
  ScopedIpcNamespace();
  ~ScopedIpcNamespace();
  ScopedIpcNamespace(const ScopedIpcNamespace&) = delete;
  ScopedIpcNamespace& operator=(const ScopedIpcNamespace&) = delete;

  // Differs between tests and runs: for names of a test's own objects.
  const std::string& unique() const { return unique_; }

 private:
  std::string unique_;
  std::string prefix_;
  std::string previous_;
  bool hadPrevious_ = false;
};

// While it lives, the request port's objects cannot be created.
class BlockApiPortNames {
 public:
  BlockApiPortNames();
  ~BlockApiPortNames();
  BlockApiPortNames(const BlockApiPortNames&) = delete;
  BlockApiPortNames& operator=(const BlockApiPortNames&) = delete;

 private:
  void* blocker_ = nullptr;
  std::string previous_;
};
