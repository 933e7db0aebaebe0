#include "shared_object.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace platform {
namespace {

// Retries for a name that another process removes or takes while we work.
constexpr int kAttempts = 5;

// Any local account may use the objects, as the null DACL allows on Windows.
constexpr mode_t kOpenToAll = 0666;

std::string Sanitised(std::string text) {
  for (char& c : text)
    if (c == '/') c = '\\';
  return text;
}

std::string PathOf(const std::string& objectName) {
  return std::string(kSharedObjectDirectory) + objectName;
}

std::unique_ptr<SharedMapping> MapAndClose(int fd, size_t size) {
  std::unique_ptr<SharedMapping> mapping;
  struct stat info {};
  if (fstat(fd, &info) == 0 && static_cast<uint64_t>(info.st_size) >= size) {
    void* address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address != MAP_FAILED) mapping = std::make_unique<SharedMapping>(address, size);
  }
  close(fd);
  return mapping;
}

// A fresh object under a name of its own, whole before anyone can find it; fd or -1.
int CreateUnlisted(std::string& objectName, size_t size) {
  static std::atomic<uint32_t> counter{0};
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    objectName = SharedObjectName(".unlisted-" + std::to_string(getpid()) + "-" +
                                  std::to_string(counter.fetch_add(1)));
    int fd = shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL, kOpenToAll);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    // The umask would narrow the mode given at creation.
    if (fchmod(fd, kOpenToAll) == 0 && ftruncate(fd, static_cast<off_t>(size)) == 0) return fd;
    close(fd);
    shm_unlink(objectName.c_str());
    return -1;
  }
  return -1;
}

}  // namespace

std::string SharedObjectName(const std::string& name) {
  const char* space = getenv("QUORVEL_IPC_NAMESPACE");
  return "/" + Sanitised(space ? space : "") + Sanitised(name);
}

SharedMapping::~SharedMapping() { munmap(address_, size_); }

std::unique_ptr<SharedMapping> OpenSharedObject(const std::string& objectName, size_t size) {
  int fd = shm_open(objectName.c_str(), O_RDWR, 0);
  return fd < 0 ? nullptr : MapAndClose(fd, size);
}

std::unique_ptr<SharedMapping> CreateOrOpenSharedObject(const std::string& objectName, size_t size,
                                                        const std::function<bool(void*)>& prepare) {
  int fd = shm_open(objectName.c_str(), O_RDWR, 0);
  if (fd >= 0) return MapAndClose(fd, size);
  if (errno != ENOENT) return nullptr;

  std::string unlisted;
  fd = CreateUnlisted(unlisted, size);
  if (fd < 0) return nullptr;
  std::unique_ptr<SharedMapping> made = MapAndClose(fd, size);
  std::unique_ptr<SharedMapping> result;
  if (made && prepare(made->address())) {
    // link, unlike rename, never replaces an object another creator put there first.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      if (link(PathOf(unlisted).c_str(), PathOf(objectName).c_str()) == 0) {
        result = std::move(made);
        break;
      }
      if (errno != EEXIST) break;
      fd = shm_open(objectName.c_str(), O_RDWR, 0);
      if (fd >= 0) {
        result = MapAndClose(fd, size);
        break;
      }
      // Removed again before we could open it: try to put ours there once more.
      if (errno != ENOENT) break;
    }
  }
  shm_unlink(unlisted.c_str());
  return result;
}

}  // namespace platform
