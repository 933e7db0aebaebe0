#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "profile_files/durable_files.h"

namespace platform::posix {

// The bytes of a file from offset on, and the file's length before and after.
struct IniTail {
  uint64_t offset = 0;
  std::string bytes;
  uint64_t oldSize = 0;
  uint64_t newSize = 0;
};

// A write in place is first described in PATH.journal beside the file, so a
// crash part-way through the file is completed from it on the next open. The
// journal file stays between writes and is overwritten, as making and
// removing a file costs the disk more than the write itself.
std::string JournalPath(const std::string& path);

// Puts the tail of the file open at fd in the journal, with what identifies
// the file as it is now, and makes it durable. False when the journal could
// not be made (nothing then changed).
bool WriteJournal(DurableFiles& files, const std::string& path, int fd, const IniTail& tail);

// What a journal says, field by field, as it was written.
struct JournalFields {
  bool format1 = false;  // journal format 1, else format 2
  uint64_t inode = 0;
  uint64_t oldSize = 0;  // not in format 1
  uint64_t offset = 0;
  uint64_t newSize = 0;
  uint64_t prefixChecksum = 0;  // not in format 1
};

// A journal of exactly these fields and bytes with its checksum, whether or
// not they agree; for tests that hand recovery what a disk could hold.
std::string EncodeJournal(const JournalFields& fields, std::string_view bytes);

// Writes the tail into the file in place and makes it durable.
bool ApplyTail(DurableFiles& files, int fd, const IniTail& tail);

// Once the tail is durable in the file: the journal must not be applied again.
void ClearJournal(DurableFiles& files, const std::string& path);

// With fd the file at path, open for writing and locked: applies a complete
// journal made for the file as it is, then clears any journal. False when a
// journal that applies could not be applied (it is then kept for the next try).
bool RecoverJournal(DurableFiles& files, const std::string& path, int fd);

// For a reader that may not write: the file's bytes, read from the file of
// that inode, become what a complete journal made for them leaves; a journal
// torn, cleared or made for another file leaves them as they are.
void ApplyJournalInMemory(std::string_view journal, uint64_t inode, std::string& bytes);

}  // namespace platform::posix
