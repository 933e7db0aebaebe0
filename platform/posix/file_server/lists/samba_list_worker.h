#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "file_server/command_output.h"
#include "file_server/lists/samba_list_stamp.h"
#include "file_server/lists/samba_status.h"
#include "platform/file_server.h"

namespace platform::posix {

// What one `smbstatus -j` found, ready for the lists.
struct SambaListing {
  std::vector<SambaSession> sessions;
  std::vector<OpenFile> openFiles;  // as BuildOpenFiles gives them
};

// The running smbd whose lists are asked for.
struct SambaListPlace {
  std::string conf;
  std::string lockDirectory;
  int64_t pid = 0;
  bool operator==(const SambaListPlace&) const = default;
};

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

// Lists sessions and open files on a thread of its own, so that a slow
// smbstatus never holds up a sample: the caller waits a little for a fresh
// listing and otherwise takes the last good one. A failed listing is tried
// again only after a pause that doubles with each failure.
class SambaListWorker {
 public:
  enum class List { kSessions, kOpenFiles };

  // smbstatus: an absolute path, empty when there is none to run. now: the
  // clock of the listings' lifetimes and pauses.
  SambaListWorker(std::string smbstatus, SteadyNow now);
  ~SambaListWorker();
  SambaListWorker(const SambaListWorker&) = delete;
  SambaListWorker& operator=(const SambaListWorker&) = delete;

  // The list's listing for the place; null when the last listing failed or
  // none has been had for this place yet.
  std::shared_ptr<const SambaListing> Listing(List list, const SambaListPlace& place);

 private:
  static constexpr int kLists = 2;
  struct Request {
    SambaListPlace place;
    std::array<bool, kLists> lists{};
  };
  struct Answer {
    SambaListPlace place;
    std::shared_ptr<const SambaListing> listing;
  };
  // One smbstatus -j answers both lists; each is served from it while its own
  // stamp holds.
  struct Snapshot {
    SambaListPlace place;
    std::chrono::steady_clock::time_point taken;
    std::optional<SambaSessionStamp> sessionStamp;
    std::optional<SambaOpenStamp> openStamp;
    std::shared_ptr<const SambaListing> listing;
  };

  void Run();
  // On the worker's thread only, as is all that these use.
  std::shared_ptr<const SambaListing> Serve(List list, const SambaListPlace& place);
  std::shared_ptr<const SambaListing> ListAfresh(const SambaListPlace& place,
                                                 std::optional<SambaSessionStamp> sessionStamp,
                                                 std::optional<SambaOpenStamp> openStamp);

  const std::string smbstatus_;
  const SteadyNow now_;
  const std::shared_ptr<const SambaListing> nothing_ = std::make_shared<const SambaListing>();
  CommandStop stop_;

  // The worker's own.
  SambaListStamps stamps_;
  std::optional<Snapshot> snapshot_;
  std::optional<SambaListPlace> lastRunPlace_;
  bool failing_ = false;  // the last run failed
  std::chrono::steady_clock::duration backoff_;
  std::chrono::steady_clock::time_point nextRun_;  // no run before

  // Shared with the callers.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  Request request_;
  uint64_t requested_ = 0;  // requests so far
  uint64_t answered_ = 0;   // of them answered
  std::optional<std::chrono::steady_clock::time_point> busySince_;
  std::array<Answer, kLists> answers_;
  std::thread thread_;  // started at the first request
};

}  // namespace platform::posix
