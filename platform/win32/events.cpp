#include "platform/events.h"

#include <windows.h>

namespace platform {
namespace {

class Win32Event final : public Event {
 public:
  explicit Win32Event(HANDLE handle) : handle_(handle) {}
  ~Win32Event() override { CloseHandle(handle_); }
  Win32Event(const Win32Event&) = delete;
  Win32Event& operator=(const Win32Event&) = delete;

  void Set() override { SetEvent(handle_); }
  void Reset() override { ResetEvent(handle_); }
  bool Wait(uint32_t timeoutMs) override {
    return WaitForSingleObject(handle_, timeoutMs) == WAIT_OBJECT_0;
  }
  HANDLE handle() const { return handle_; }

 private:
  HANDLE handle_;
};

class Win32SharedBlock final : public SharedBlock {
 public:
  Win32SharedBlock(HANDLE mapping, void* view) : mapping_(mapping), view_(view) {}
  ~Win32SharedBlock() override {
    UnmapViewOfFile(view_);
    CloseHandle(mapping_);
  }
  Win32SharedBlock(const Win32SharedBlock&) = delete;
  Win32SharedBlock& operator=(const Win32SharedBlock&) = delete;

  uint8_t* data() override { return static_cast<uint8_t*>(view_); }

 private:
  HANDLE mapping_;
  void* view_;
};

// A null DACL: the agent's clients run under other accounts and must still open the objects.
class OpenToAll {
 public:
  OpenToAll() {
    ok_ = InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
          SetSecurityDescriptorDacl(&descriptor_, TRUE, nullptr, FALSE);
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
  }
  OpenToAll(const OpenToAll&) = delete;
  OpenToAll& operator=(const OpenToAll&) = delete;
  SECURITY_ATTRIBUTES* get() { return ok_ ? &attributes_ : nullptr; }

 private:
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ok_ = false;
};

std::unique_ptr<Event> EventFor(HANDLE handle) {
  return handle ? std::make_unique<Win32Event>(handle) : nullptr;
}

}  // namespace

std::unique_ptr<Event> CreateLocalEvent(bool manualReset, bool initiallySet) {
  return EventFor(CreateEventA(nullptr, manualReset, initiallySet, nullptr));
}

std::unique_ptr<Event> OpenNamedEvent(const char* name, bool manualReset, bool initiallySet,
                                      bool create) {
  if (!create) return EventFor(OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name));
  OpenToAll security;
  if (!security.get()) return nullptr;
  return EventFor(CreateEventA(security.get(), manualReset, initiallySet, name));
}

std::unique_ptr<SharedBlock> OpenSharedBlock(const char* name, uint32_t size, bool create) {
  HANDLE mapping = nullptr;
  if (create) {
    OpenToAll security;
    if (!security.get()) return nullptr;
    mapping =
        CreateFileMappingA(INVALID_HANDLE_VALUE, security.get(), PAGE_READWRITE, 0, size, name);
  } else {
    mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
  }
  if (!mapping) return nullptr;
  void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size);
  if (!view) {
    CloseHandle(mapping);
    return nullptr;
  }
  return std::make_unique<Win32SharedBlock>(mapping, view);
}

int WaitForEither(Event& first, Event& second, uint32_t timeoutMs) {
  auto* one = dynamic_cast<Win32Event*>(&first);
  auto* other = dynamic_cast<Win32Event*>(&second);
  if (!one || !other) return static_cast<int>(WAIT_FAILED);
  HANDLE handles[] = {one->handle(), other->handle()};
  DWORD result = WaitForMultipleObjects(2, handles, FALSE, timeoutMs);
  if (result == WAIT_OBJECT_0) return 0;
  if (result == WAIT_OBJECT_0 + 1) return 1;
  if (result == WAIT_TIMEOUT) return kWaitTimeout;
  return static_cast<int>(result);
}

}  // namespace platform
