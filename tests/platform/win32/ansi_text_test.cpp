// The reader's filter on the Windows code page most systems here run with.
#include "platform/ansi_text.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "remote/output_filter.h"

namespace {

TEST(Cp1252Characters, OneByteEachAndItsControlsAreNotPrintable) {
  if (GetACP() != 1252) GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not 1252";
  struct Case {
    std::string bytes;
    bool printable;
  } cases[] = {
      {"a", true},     {"\xE9", true},  {"\x80", true},  {"\x9B", true}, {"\x1B", false},
      {"\x7F", false}, {"\x81", false}, {"\x9D", false}, {"\xA0", true},
  };
  for (const Case& c : cases) {
    platform::AnsiCharacter character = platform::FirstAnsiCharacter(c.bytes);
    EXPECT_EQ(character.length, 1u) << static_cast<int>(static_cast<unsigned char>(c.bytes[0]));
    EXPECT_EQ(character.printable, c.printable)
        << static_cast<int>(static_cast<unsigned char>(c.bytes[0]));
  }
  OutputFilter filter;
  EXPECT_EQ(filter.Pass("caf\xE9 \x1B[2J\x81\n"), "caf\xE9 \\x1b[2J\\x81\n");
  EXPECT_EQ(filter.Finish(), "");
}

}  // namespace
