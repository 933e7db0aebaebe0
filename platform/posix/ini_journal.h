#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace platform::posix {

// The bytes of a file from offset on, and the file's length after them.
struct IniTail {
  uint64_t offset = 0;
  std::string bytes;
  uint64_t newSize = 0;
};

// A write in place is first described in PATH.journal beside the file, so a
// crash part-way through the file is completed from it on the next open. The
// journal file stays between writes and is overwritten, as making and
// removing a file costs the disk more than the write itself.
std::string JournalPath(const std::string& path);

// Puts the tail of the file with that inode in the journal and makes it
// durable. False when the journal could not be made (nothing then changed).
bool WriteJournal(const std::string& path, ino_t inode, const IniTail& tail);

// Writes the tail into the file in place and makes it durable.
bool ApplyTail(int fd, const IniTail& tail);

// Once the tail is durable in the file: the journal must not be applied again.
void ClearJournal(const std::string& path);

// With fd the file at path, open for writing and locked: applies a complete
// journal of that file, then clears any journal. False when a complete
// journal could not be applied (it is then kept for the next try).
bool RecoverJournal(const std::string& path, int fd);

}  // namespace platform::posix
