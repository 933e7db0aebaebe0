#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace platform {

// Where Linux keeps the objects shm_open names.
inline constexpr const char* kSharedObjectDirectory = "/dev/shm";

// The shm_open name of a named object: "/", the namespace from QUORVEL_IPC_NAMESPACE (empty
// when unset) and the name, with every '/' made a '\' (which Windows names never hold there).
std::string SharedObjectName(const std::string& name);

// A view of a shared-memory object, unmapped when destroyed.
class SharedMapping {
 public:
  SharedMapping(void* address, size_t size) : address_(address), size_(size) {}
  ~SharedMapping();
  SharedMapping(const SharedMapping&) = delete;
  SharedMapping& operator=(const SharedMapping&) = delete;

  void* address() const { return address_; }

 private:
  void* address_;
  size_t size_;
};

// Maps the first `size` bytes of an existing object; null when it is missing or smaller.
std::unique_ptr<SharedMapping> OpenSharedObject(const std::string& objectName, size_t size);

// Opens the object as found, or makes one of `size` zero bytes that `prepare` fills in.
// Another process sees the name only once the object is whole, so two creators never race.
std::unique_ptr<SharedMapping> CreateOrOpenSharedObject(const std::string& objectName, size_t size,
                                                        const std::function<bool(void*)>& prepare);

}  // namespace platform
