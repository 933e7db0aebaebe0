#include "platform/registry.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "agent/settings/registry_settings.h"
#include "support/result_text.h"

namespace {

// A key of this run's own under HKLM, removed afterwards.
class RegistryKey : public testing::Test {
 protected:
  void SetUp() override {
    path_ = "SOFTWARE\\QuorvelTest\\" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(GetTickCount());
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key_, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    RegCloseKey(key_);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, path_.c_str());
  }
  void Set(const char* name, DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(RegSetValueExA(key_, name, 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
  }
  uint32_t Read(const char* name) { return ReadRegistryDword(*registry_, path_.c_str(), name, 77); }

  std::unique_ptr<platform::Registry> registry_ = platform::CreateSystemRegistry();
  std::string path_;
  HKEY key_ = nullptr;
};

TEST_F(RegistryKey, DwordStringAndMissingValues) {
  DWORD number = 123456;
  Set("log_size_limit", REG_DWORD, &number, sizeof number);
  Set("one", REG_SZ, "1", 2);
  Set("long", REG_SZ, "12345", 6);
  EXPECT_EQ(Read("log_size_limit"), 123456u);
  EXPECT_EQ(Read("one"), static_cast<uint32_t>('1'));
  EXPECT_EQ(Read("long"), 77u);
  EXPECT_EQ(Read("absent"), 77u);
}

TEST_F(RegistryKey, StringValuesAreReadAsText) {
  DWORD number = 5;
  Set("list", REG_SZ, "10.0.0.0/8, ::1", 16);
  Set("number", REG_DWORD, &number, sizeof number);
  std::string tooLong(platform::kRegistryStringLimit, 'x');
  Set("long", REG_SZ, tooLong.c_str(), static_cast<DWORD>(tooLong.size() + 1));
  struct Case {
    const char* name;
    const char* outcome;
  } cases[] = {
      {"list", "10.0.0.0/8, ::1"},
      {"number", "<unusable>"},
      {"long", "<unusable>"},
      {"absent", "<missing>"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TextOrFailure(registry_->ReadText(path_, c.name)), c.outcome) << c.name;
}

TEST(Registry, MissingKeyGivesTheDefault) {
  EXPECT_EQ(ReadRegistryDword(*platform::CreateSystemRegistry(),
                              "SOFTWARE\\QuorvelTest\\no such key", "log_yes", 1),
            1u);
}

}  // namespace
