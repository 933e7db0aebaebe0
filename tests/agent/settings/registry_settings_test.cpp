#include "agent/settings/registry_settings.h"

#include <gtest/gtest.h>

#include "fake_registry.h"

namespace {

using platform::FakeRegistry;

TEST(ReadRegistryDword, ReadsFourBytesOrGivesTheDefault) {
  const char* key = "SOFTWARE\\Halvarden\\Quorvel\\agent";
  FakeRegistry registry;
  registry.SetDword(key, "log_size_limit", 123456);
  registry.SetDword(key, "big", 0xFFFFFFFFu);
  registry.SetString(key, "one", "1");
  registry.SetString(key, "long", "12345");
  struct Case {
    const char* name;
    uint32_t expected;
  } cases[] = {
      {"log_size_limit", 123456},
      {"big", 0xFFFFFFFFu},
      {"one", '1'},  // two bytes: the rest reads as zero
      {"long", 77},  // longer than four bytes
      {"absent", 77},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReadRegistryDword(registry, key, c.name, 77), c.expected) << c.name;
}

TEST(ReadRegistryDword, KeyThatCannotBeOpenedGivesTheDefault) {
  FakeRegistry registry;
  registry.SetDword("k", "v", 1);
  registry.keysRefused = true;
  EXPECT_EQ(ReadRegistryDword(registry, "k", "v", 500000), 500000u);
}

}  // namespace
