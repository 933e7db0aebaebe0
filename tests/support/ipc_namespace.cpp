#include "ipc_namespace.h"

#include <cstdlib>
#include <random>

#include "agent/port/api_port.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#endif

namespace {

constexpr const char* kVariable = "QUORVEL_IPC_NAMESPACE";
std::string Current() {
  const char* value = std::getenv(kVariable);
  return value ? value : "";
}

void Put(const std::string& value) {
#ifdef _WIN32
  _putenv_s(kVariable, value.c_str());
#else
  if (value.empty())
    unsetenv(kVariable);
  else
    setenv(kVariable, value.c_str(), 1);
#endif
}

}  // namespace

ScopedIpcNamespace::ScopedIpcNamespace() : previous_(Current()) {
  std::random_device random;
#ifdef _WIN32
  unique_ = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(random());
#else
  unique_ = std::to_string(getpid()) + "-" + std::to_string(random());
  prefix_ = "quorvel-test-" + unique_ + "-";
  Put(prefix_);
#endif
}

ScopedIpcNamespace::~ScopedIpcNamespace() {
#ifndef _WIN32
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(prefix_)) shm_unlink(("/" + name).c_str());
  }
  Put(previous_);
#endif
}

BlockApiPortNames::BlockApiPortNames() : previous_(Current()) {
#ifdef _WIN32
  // A mutex holding the request event's name keeps the event from being made;
  // the port of an earlier test must let go of the name first.
  ApiPortClose();
  blocker_ = CreateMutexA(nullptr, FALSE, kApiPortRequestEventName);
#else
  Put(std::string(300, 'n'));  // longer than any object name may be
#endif
}

BlockApiPortNames::~BlockApiPortNames() {
#ifdef _WIN32
  if (blocker_) CloseHandle(blocker_);
#endif
  Put(previous_);
}
