#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_directory.h"

// True when the program is in one of the usual system program directories.
bool ProgramInstalled(const char* name);

// Why a private smbd cannot run here (not root, a Samba program missing);
// nothing when it can.
std::optional<std::string> PrivateSmbdUnavailable();

// The path of a program in one of the usual system program directories;
// empty when it is in none.
std::string ProgramPath(const char* name);

// Points the Samba backend at one smb.conf (through its environment
// variable) for the life of a test.
class SmbConfVariable {
 public:
  explicit SmbConfVariable(const std::string& path);
  ~SmbConfVariable();
  SmbConfVariable(const SmbConfVariable&) = delete;
  SmbConfVariable& operator=(const SmbConfVariable&) = delete;

 private:
  std::optional<std::string> old_;
};

// Whom a client logs in as (the guest when no user is given), the server
// address it connects to, and the network namespace it runs in (this one
// when none is named).
struct SmbLogin {
  std::string user;
  std::string password;
  std::string address = "127.0.0.1";
  std::string netns{};
};

// An smbd of its own on a free port of loopback (and of the addresses added),
// with a guest share, run in the foreground as our child so that it can
// always be stopped and reaped.
class PrivateSmbd {
 public:
  // profilingLevel: the "smbd profiling level" of its smb.conf, e.g. "count" or "off".
  explicit PrivateSmbd(const char* profilingLevel);

  // Starts smbd (again after Stop) and waits until it answers.
  bool Start();
  // SIGTERM, and reaped.
  void Stop() { smbd_.reset(); }

  int port() const { return port_; }
  std::string Conf() const { return dir_.Path("smb.conf"); }
  std::string SharePath() const { return dir_.Path("share"); }
  std::string Path(const std::string& name) const { return dir_.Path(name); }
  // Listens on this address of the host too, from the next Start.
  void ListenAlso(const std::string& address);
  // A user of its private password database, for an account the system has.
  bool AddUser(const std::string& name, const std::string& password);
  // smbclient's arguments for the share, running the commands when given.
  std::vector<std::string> Client(const std::string& commands, const SmbLogin& login = {}) const;

 private:
  void WriteConf() const;

  TempDirectory dir_;
  int port_;
  std::string profilingLevel_;
  std::string interfaces_ = "lo";
  std::optional<ChildProcess> smbd_;
};
