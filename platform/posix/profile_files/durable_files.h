#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::posix {

// The file calls of the INI engine, so that tests can stand between it and
// the disk and cut the power at any sync. Descriptors are the system's;
// failures leave errno set. Reads, writes and interrupted calls are retried
// until whole.
class DurableFiles {
 public:
  virtual ~DurableFiles() = default;

  // A file that O_CREAT makes gets mode 0600.
  virtual int Open(const std::string& path, int flags) = 0;
  // Creates a file of mode 0600 named after the template's trailing XXXXXX.
  virtual int MakeTemporary(std::string& pathTemplate) = 0;
  virtual int Duplicate(int fd) = 0;
  virtual void Close(int fd) = 0;

  // Bytes read, fewer only at the end of the file; -1 on error.
  virtual int64_t ReadAt(int fd, char* data, uint64_t size, uint64_t offset) = 0;
  virtual bool WriteAt(int fd, std::string_view bytes, uint64_t offset) = 0;
  virtual bool Truncate(int fd, uint64_t size) = 0;
  virtual bool SetMode(int fd, mode_t mode) = 0;

  // Makes the file's bytes and length durable; Sync its mode too.
  virtual bool SyncData(int fd) = 0;
  virtual bool Sync(int fd) = 0;
  // Makes a name made or removed in the file's directory durable.
  virtual bool SyncDirectoryOf(const std::string& path) = 0;

  virtual bool Status(int fd, struct stat& info) = 0;
  virtual bool StatusOf(const std::string& path, struct stat& info) = 0;
  virtual bool Lock(int fd, int operation) = 0;
  virtual bool Rename(const std::string& from, const std::string& to) = 0;
  virtual bool Remove(const std::string& path) = 0;
};

// The calls as the system makes them.
class OsDurableFiles final : public DurableFiles {
 public:
  int Open(const std::string& path, int flags) override;
  int MakeTemporary(std::string& pathTemplate) override;
  int Duplicate(int fd) override;
  void Close(int fd) override;
  int64_t ReadAt(int fd, char* data, uint64_t size, uint64_t offset) override;
  bool WriteAt(int fd, std::string_view bytes, uint64_t offset) override;
  bool Truncate(int fd, uint64_t size) override;
  bool SetMode(int fd, mode_t mode) override;
  bool SyncData(int fd) override;
  bool Sync(int fd) override;
  bool SyncDirectoryOf(const std::string& path) override;
  bool Status(int fd, struct stat& info) override;
  bool StatusOf(const std::string& path, struct stat& info) override;
  bool Lock(int fd, int operation) override;
  bool Rename(const std::string& from, const std::string& to) override;
  bool Remove(const std::string& path) override;
};

// A whole file's bytes through the calls, at most limit of them; false when
// it cannot be read, or (errno EFBIG) holds more.
bool ReadWhole(DurableFiles& files, int fd, uint64_t limit, std::string& bytes);

}  // namespace platform::posix
