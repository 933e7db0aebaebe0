#pragma once

#include <fcntl.h>
#include <tdb.h>

#include <memory>
#include <string>

namespace platform::posix {

struct TdbCloser {
  void operator()(tdb_context* tdb) const { tdb_close(tdb); }
};
using TdbHandle = std::unique_ptr<tdb_context, TdbCloser>;

enum class TdbOpenStatus {
  kOk,
  kNoFile,
  kUnreadable,  // not a file we trust, or not a tdb
};

// Opens one of Samba's databases read-only and unmapped: smbd may wipe or
// truncate it at any time, and a mapping kept across that ends the reader with
// SIGBUS. Read-only opens take no locks, so a reader never waits for smbd.
// The file is checked through a descriptor of our own, so that what tdb opens
// (through /proc) is the very file checked: a FIFO or a file another user
// wrote must not block or mislead a root service.
TdbOpenStatus OpenReadOnlyTdb(const std::string& path, TdbHandle* tdb);

// The bytes of such a file, checked the same way, in one read; kUnreadable
// also when it is larger than limit.
TdbOpenStatus ReadTrustedTdbBytes(const std::string& path, size_t limit, std::string* bytes);

}  // namespace platform::posix
