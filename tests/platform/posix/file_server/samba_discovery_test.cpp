/*
 * Checks that ParseParameterValue keeps only the first line of a tool's output, trimmed of
 * surrounding spaces, and gives an empty value for empty output.
 */
#include "file_server/samba_discovery.h"

#include <gtest/gtest.h>

namespace {

using namespace platform::posix;

TEST(SambaProfileText, ParameterValueIsTheTrimmedFirstLine) {
  EXPECT_EQ(ParseParameterValue("/run/samba\n"), "/run/samba");
  EXPECT_EQ(ParseParameterValue("  /var/run/samba  \nmore\n"), "/var/run/samba");
  EXPECT_EQ(ParseParameterValue(""), "");
}

}  // namespace
