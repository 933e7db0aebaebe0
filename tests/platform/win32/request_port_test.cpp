// The Windows request port: its named objects, who may do what with them, and the
// signal a client waits on.
#include "platform/request_port.h"

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <sddl.h>

#include <cstring>
#include <string>
#include <thread>

#include "request_port_objects.h"

namespace {

// The access list of a named object as SDDL, or "<...>" when it cannot be read.
std::string AccessList(HANDLE handle) {
  if (!handle) return "<not opened>";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  DWORD result = GetSecurityInfo(handle, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                 nullptr, &dacl, nullptr, &descriptor);
  CloseHandle(handle);
  if (result != ERROR_SUCCESS) return "<error " + std::to_string(result) + ">";
  char* text = nullptr;
  std::string sddl = "<not converted>";
  if (ConvertSecurityDescriptorToStringSecurityDescriptorA(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    sddl = text;
    LocalFree(text);
  }
  LocalFree(descriptor);
  return sddl;
}

// An SDDL string as the system writes it back, so that equal lists compare equal.
std::string Canonical(const char* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor,
                                                            nullptr))
    return "<invalid>";
  char* text = nullptr;
  std::string canonical = "<not converted>";
  if (ConvertSecurityDescriptorToStringSecurityDescriptorA(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    canonical = text;
    LocalFree(text);
  }
  LocalFree(descriptor);
  return canonical;
}

// The rights of the access list's entry for authenticated users, or 0 without one.
DWORD UsersRights(HANDLE handle) {
  DWORD rights = 0;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  if (GetSecurityInfo(handle, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                      nullptr, &descriptor) != ERROR_SUCCESS)
    return 0;
  PSID users = nullptr;
  ConvertStringSidToSidA("AU", &users);
  for (DWORD i = 0; dacl && users && i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    if (GetAce(dacl, i, reinterpret_cast<void**>(&ace)) &&
        ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
        EqualSid(reinterpret_cast<PSID>(&ace->SidStart), users))
      rights |= ace->Mask;
  }
  LocalFree(users);
  LocalFree(descriptor);
  return rights;
}

class Win32RequestPort : public testing::Test {
 protected:
  void SetUp() override {
    auto opened = platform::OpenRequestPort();
    ASSERT_TRUE(opened) << opened.error().reason;
    port = *std::move(opened);
  }
  std::unique_ptr<platform::RequestPort> port;
};

TEST_F(Win32RequestPort, ObjectsCarryTheAccessListSetAndNoRightToChangeIt) {
  struct Case {
    const char* name;
    bool block;
  } cases[] = {{platform::kApiPortBlockName, true},
               {platform::kApiPortRequestEventName, false},
               {platform::kApiPortRequestAckEventName, false},
               {platform::kApiPortSignalEventName, false},
               {platform::kApiPortSignalAckEventName, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto open = [&]() {
      return c.block ? OpenFileMappingA(READ_CONTROL, FALSE, c.name)
                     : OpenEventA(READ_CONTROL, FALSE, c.name);
    };
    std::string sddl = AccessList(open());
    EXPECT_EQ(sddl,
              Canonical(c.block ? platform::kApiPortBlockAccess : platform::kApiPortEventAccess));
    HANDLE handle = open();
    ASSERT_TRUE(handle);
    DWORD rights = UsersRights(handle);
    CloseHandle(handle);
    EXPECT_EQ(rights & (WRITE_DAC | WRITE_OWNER), 0u) << std::hex << rights;
    EXPECT_NE(rights, 0u);
  }
}

TEST_F(Win32RequestPort, AClientOpensWithTheRightsItNeedsAndIsAnswered) {
  auto client = platform::ConnectRequestPort();
  ASSERT_TRUE(client) << client.error().text;
  std::thread agent([&] {
    auto wake = platform::CreateLocalEvent(false, false);
    if (port->Wait(*wake, std::chrono::milliseconds(10000)) == platform::Waited::kSecond)
      port->Serve([](const platform::PortRequest& request) {
        return std::optional<std::string>("asked " + std::to_string(request.command) + " " +
                                          std::to_string(request.capacity));
      });
  });
  platform::Result<std::string, platform::PortError> reply = (*client)->Ask({225, 40}, 10000);
  agent.join();
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(*reply, "asked 225 40");
}

TEST_F(Win32RequestPort, SignalAckIsResetOnlyWhenTheSignalRises) {
  HANDLE signal =
      OpenEventA(platform::kApiPortEventClientAccess, FALSE, platform::kApiPortSignalEventName);
  HANDLE signalAck =
      OpenEventA(platform::kApiPortEventClientAccess, FALSE, platform::kApiPortSignalAckEventName);
  ASSERT_TRUE(signal && signalAck);
  EXPECT_EQ(WaitForSingleObject(signalAck, 0), WAIT_OBJECT_0) << "set at first";
  port->Signal();
  EXPECT_EQ(WaitForSingleObject(signal, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(signalAck, 0), WAIT_TIMEOUT);
  SetEvent(signalAck);
  port->Signal();  // already set: the acknowledgement stays
  EXPECT_EQ(WaitForSingleObject(signalAck, 0), WAIT_OBJECT_0);
  CloseHandle(signal);
  CloseHandle(signalAck);
}

TEST_F(Win32RequestPort, RequestsNotServedLeaveTheReplyAsItWasAndAreAcknowledged) {
  HANDLE mapping =
      OpenFileMappingA(platform::kApiPortBlockClientAccess, FALSE, platform::kApiPortBlockName);
  HANDLE ack =
      OpenEventA(platform::kApiPortEventClientAccess, FALSE, platform::kApiPortRequestAckEventName);
  ASSERT_TRUE(mapping && ack);
  auto* block = static_cast<uint8_t*>(
      MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, platform::kApiPortBlockSize));
  ASSERT_TRUE(block);
  std::memcpy(block + platform::kApiPortReplyOffset, "old", 4);
  port->Serve([](const platform::PortRequest&) { return std::optional<std::string>(); });
  EXPECT_EQ(WaitForSingleObject(ack, 0), WAIT_OBJECT_0);
  EXPECT_STREQ(reinterpret_cast<const char*>(block + platform::kApiPortReplyOffset), "old");
  UnmapViewOfFile(block);
  CloseHandle(mapping);
  CloseHandle(ack);
}

}  // namespace
