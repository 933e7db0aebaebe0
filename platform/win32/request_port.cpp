// The request port on Windows: a named block and four named events.
#include "platform/request_port.h"

#include <windows.h>
// After windows.h.
#include <sddl.h>

#include <algorithm>
#include <cstring>

#include "request_port_objects.h"
#include "win32_event.h"

namespace platform {
namespace {

// One byte of the reply area is kept for the terminating NUL that Serve writes.
constexpr uint32_t kReplyMax = kApiPortReplyRoom - 1;

// Must be called straight after the failing call, before anything else can change the thread's
// last error.
std::string LastError(const char* what) {
  return std::string(what) + ": error " + std::to_string(GetLastError());
}

// Security attributes from an SDDL string, freed with this.
class Access {
 public:
  // On a bad string ok_ stays FALSE and get() yields null, which CreateObjects reports as a
  // failure; the conversion allocates the descriptor, released with LocalFree.
  explicit Access(const char* sddl) {
    ok_ = ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor_,
                                                               nullptr);
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = descriptor_;
    attributes_.bInheritHandle = FALSE;
  }
  ~Access() {
    if (descriptor_) LocalFree(descriptor_);
  }
  Access(const Access&) = delete;
  Access& operator=(const Access&) = delete;
  SECURITY_ATTRIBUTES* get() { return ok_ ? &attributes_ : nullptr; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
  BOOL ok_ = FALSE;
};

// Words in the block are little-endian whatever the CPU, matching WriteWord.
uint32_t ReadWord(const uint8_t* block, uint32_t offset) {
  return uint32_t{block[offset]} | uint32_t{block[offset + 1]} << 8 |
         uint32_t{block[offset + 2]} << 16 | uint32_t{block[offset + 3]} << 24;
}

void WriteWord(uint8_t* block, uint32_t offset, uint32_t value) {
  for (uint32_t i = 0; i < 4; ++i) block[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The objects as one side holds them; each member is closed with it.
struct PortObjects {
  // The view is unmapped before the mapping handle is closed; the events close afterwards as the
  // members are destroyed. A half-built set from a failed create or open is freed the same way.
  ~PortObjects() {
    if (view) UnmapViewOfFile(view);
    if (mapping) CloseHandle(mapping);
  }
  HANDLE mapping = nullptr;
  uint8_t* view = nullptr;
  std::unique_ptr<Win32Event> request, requestAck, signal, signalAck;
};

std::unique_ptr<Win32Event> EventOf(HANDLE handle) {
  return handle ? std::make_unique<Win32Event>(handle) : nullptr;
}

bool MapBlock(PortObjects& port, std::string& problem) {
  port.view = static_cast<uint8_t*>(
      MapViewOfFile(port.mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kApiPortBlockSize));
  if (!port.view) problem = LastError(kApiPortBlockName);
  return port.view != nullptr;
}

// Server side: creates the block and the events with the given security.
bool CreateObjects(PortObjects& port, std::string& problem) {
  Access blockAccess(kApiPortBlockAccess);
  Access eventAccess(kApiPortEventAccess);
  if (!blockAccess.get() || !eventAccess.get()) {
    problem = LastError("security descriptor");
    return false;
  }
  port.mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, blockAccess.get(), PAGE_READWRITE, 0,
                                    kApiPortBlockSize, kApiPortBlockName);
  if (!port.mapping) {
    problem = LastError(kApiPortBlockName);
    return false;
  }
  if (!MapBlock(port, problem)) return false;
  // request and requestAck reset themselves when a wait succeeds, so each request wakes one wait;
  // signal and signalAck stay set until reset, and signalAck starts set.
  struct {
    std::unique_ptr<Win32Event>& event;
    const char* name;
    BOOL manualReset;
    BOOL initiallySet;
  } events[] = {{port.request, kApiPortRequestEventName, FALSE, FALSE},
                {port.requestAck, kApiPortRequestAckEventName, FALSE, FALSE},
                {port.signal, kApiPortSignalEventName, TRUE, FALSE},
                {port.signalAck, kApiPortSignalAckEventName, TRUE, TRUE}};
  for (auto& e : events) {
    e.event = EventOf(CreateEventA(eventAccess.get(), e.manualReset, e.initiallySet, e.name));
    if (!e.event) {
      problem = LastError(e.name);
      return false;
    }
  }
  return true;
}

bool OpenObjects(PortObjects& port, PortError& error) {
  std::string& problem = error.text;
  // Client side: opens what the agent created, with the client access rights, and creates nothing.
  port.mapping = OpenFileMappingA(kApiPortBlockClientAccess, FALSE, kApiPortBlockName);
  if (!port.mapping) {
    // The agent makes the block: none there means no agent.
    error.kind =
        GetLastError() == ERROR_FILE_NOT_FOUND ? PortFailure::kNotRunning : PortFailure::kOther;
    problem = LastError(kApiPortBlockName);
    return false;
  }
  if (!MapBlock(port, problem)) return false;
  struct {
    std::unique_ptr<Win32Event>& event;
    const char* name;
  } events[] = {{port.request, kApiPortRequestEventName},
                {port.requestAck, kApiPortRequestAckEventName},
                {port.signal, kApiPortSignalEventName},
                {port.signalAck, kApiPortSignalAckEventName}};
  for (auto& e : events) {
    e.event = EventOf(OpenEventA(kApiPortEventClientAccess, FALSE, e.name));
    if (!e.event) {
      problem = LastError(e.name);
      return false;
    }
  }
  return true;
}

class BlockRequestPort final : public RequestPort {
 public:
  explicit BlockRequestPort(std::unique_ptr<PortObjects> objects) : port_(std::move(objects)) {}

  Waited Wait(Event& wake, std::chrono::milliseconds timeout) override {
    // Returns on a client's request or on the wake event, whichever comes first.
    return WaitForEither(wake, *port_->request, timeout);
  }

  void Serve(const PortAnswer& answer) override {
    uint8_t* block = port_->view;
    // The block is the client's until the acknowledgement: each field is read once.
    PortRequest request{ReadWord(block, kApiPortCommandOffset),
                        ReadWord(block, kApiPortCapacityOffset)};
    // No text leaves the reply area as it was; a long text is cut, e.g. with a 256-byte room a
    // 300-byte text keeps 255 bytes and the NUL at offset 255.
    if (std::optional<std::string> text = answer(request)) {
      size_t length = std::min<size_t>(text->size(), kReplyMax);
      std::memcpy(block + kApiPortReplyOffset, text->data(), length);
      block[kApiPortReplyOffset + length] = 0;
    }
    // Setting the acknowledgement hands the block back to the client, so it must come after the
    // reply is written.
    port_->requestAck->Set();
  }

  void Signal() override {
    // A signal not yet set starts a new round, clearing signalAck until the client's BeginDrain
    // sets it again; a signal still set leaves signalAck alone.
    if (!port_->signal->Wait(std::chrono::milliseconds(0))) port_->signalAck->Reset();
    port_->signal->Set();
  }

 private:
  std::unique_ptr<PortObjects> port_;
};

class BlockRequestClient final : public RequestPortClient {
 public:
  explicit BlockRequestClient(std::unique_ptr<PortObjects> objects) : port_(std::move(objects)) {}

  Result<std::string, PortError> Ask(const PortRequest& request, uint32_t timeoutMs) override {
    uint8_t* block = port_->view;
    WriteWord(block, kApiPortCommandOffset, request.command);
    WriteWord(block, kApiPortCapacityOffset, request.capacity);
    // The words must be in place before the request event wakes the server.
    port_->request->Set();
    if (!port_->requestAck->Wait(std::chrono::milliseconds(timeoutMs))) {
      return PortError{PortFailure::kBusy,
                       "the agent did not answer within " + std::to_string(timeoutMs) + " ms"};
    }
    const char* text = reinterpret_cast<const char*>(block + kApiPortReplyOffset);
    // strnlen bounds the read by both the caller's capacity and the reply area, so a reply without
    // a NUL still stops at the area's end; capacity 0 gives an empty string.
    return std::string(text, strnlen(text, std::min(request.capacity, kApiPortReplyRoom)));
  }

  void BeginDrain() override {
    // Clearing signal and setting signalAck tells the server that its last signal was taken.
    port_->signal->Reset();
    port_->signalAck->Set();
  }

  void WaitForText(uint32_t timeoutMs) override {
    // Returns on a signal or at the timeout alike; which one happened is not reported.
    port_->signal->Wait(std::chrono::milliseconds(timeoutMs));
  }

 private:
  std::unique_ptr<PortObjects> port_;
};

}  // namespace

Result<std::unique_ptr<RequestPort>> OpenRequestPort() {
  auto objects = std::make_unique<PortObjects>();
  std::string problem;
  // Any create failure is a system failure; the objects made so far are closed with the
  // PortObjects.
  if (!CreateObjects(*objects, problem)) return {Failure::kSystem, problem};
  return std::unique_ptr<RequestPort>(std::make_unique<BlockRequestPort>(std::move(objects)));
}

Result<std::unique_ptr<RequestPortClient>, PortError> ConnectRequestPort() {
  auto objects = std::make_unique<PortObjects>();
  PortError error;
  // The error keeps its kind, so a missing agent stays kNotRunning.
  if (!OpenObjects(*objects, error)) return error;
  return std::unique_ptr<RequestPortClient>(
      std::make_unique<BlockRequestClient>(std::move(objects)));
}

}  // namespace platform
