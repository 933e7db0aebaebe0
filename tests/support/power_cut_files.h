#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>

#include "profile_files/durable_files.h"

// Stands between the INI engine and the disk of one directory, in the manner
// of a crash-testing file layer: it counts the syncs, and at a chosen one
// cuts the power. What no sync had made durable is then lost or torn, sector
// by sector; every call after the cut fails, as the process would be gone.
class PowerCutFiles final : public platform::posix::DurableFiles {
 public:
  enum class Tear : uint8_t {
    kOld,    // nothing unsynced reached the disk
    kNew,    // all of it did
    kMixed,  // each sector written old, new, zeros or garbage, the length old or new
  };

  // All in the directory counts as durable now. cutAt 0 never cuts.
  PowerCutFiles(std::string directory, int cutAt, Tear tear, uint32_t seed);

  int syncs() const { return syncs_; }
  bool cut() const { return cut_; }
  // After the cut: leaves the directory as the disk holds it at the next boot.
  void Reboot();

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

 private:
  bool Dead();
  // True when this sync is the one the power is cut at.
  bool CutsAt();
  void Cut();
  void KeepDurableOf(int fd);
  std::string Torn(const std::string& old, const std::string& current,
                   const std::set<uint64_t>& written);
  std::map<std::string, ino_t> Names() const;

  platform::posix::OsDurableFiles os_;
  std::string directory_;
  int cutAt_;
  Tear tear_;
  std::mt19937 random_;
  int syncs_ = 0;
  bool cut_ = false;
  std::map<ino_t, std::string> durable_;         // files changed since the start
  std::map<ino_t, std::set<uint64_t>> written_;  // sectors written since the last sync
  std::map<std::string, ino_t> durableNames_;    // the directory as last synced
  std::map<std::string, std::string> image_;     // the disk after the cut
};
