#include "file_server/lists/samba_list_worker.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "file_server/lists/samba_lists.h"

namespace platform::posix {
namespace {

using namespace std::chrono_literals;

// How long a caller waits for a listing that it set off: a listing this quick
// shows on the sample that asked for it. Counted from the start of the
// worker's run, so a slow run holds up one list of one sample, and no more.
constexpr std::chrono::steady_clock::duration kFreshWait = 3s;
// A listing of a server with ten thousand opens takes from 10 s to well over
// a minute on a busy host; one that still runs after this is stuck.
constexpr std::chrono::milliseconds kListingLimit = 5min;
// After a failed listing, the pause before the next, doubling up to the most.
constexpr std::chrono::steady_clock::duration kFirstBackoff = 10s;
constexpr std::chrono::steady_clock::duration kMostBackoff = 5min;
// Without a sign of change, a snapshot serves all of one tick's enumerations
// (counted from the end of the run, so a slow smbstatus still does) and no more.
constexpr std::chrono::steady_clock::duration kUnstampedLifetime = 5s;
// With one, a change that the sign misses still shows within this, for each list.
// The signs cover every record the lists come from, so this is only a safety net;
// at 30 s it ran smbstatus on every third sample of a server with one long session.
constexpr std::chrono::steady_clock::duration kStampedLifetime = 5min;

template <typename Stamp>
bool StillHolds(const std::optional<Stamp>& taken, const std::optional<Stamp>& now,
                std::chrono::steady_clock::duration age) {
  return taken == now && age < (now ? kStampedLifetime : kUnstampedLifetime);
}

}  // namespace

SambaListWorker::SambaListWorker(std::string smbstatus, SteadyNow now)
    : smbstatus_(std::move(smbstatus)), now_(std::move(now)), backoff_(kFirstBackoff) {}

SambaListWorker::~SambaListWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  stop_.Stop();  // a running smbstatus is killed
  if (thread_.joinable()) thread_.join();
}

std::shared_ptr<const SambaListing> SambaListWorker::Listing(List list,
                                                             const SambaListPlace& place) {
  const int index = static_cast<int>(list);
  std::unique_lock lock(mutex_);
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  request_.place = place;
  request_.lists[index] = true;
  const uint64_t ticket = ++requested_;
  changed_.notify_all();
  auto deadline = busySince_.value_or(std::chrono::steady_clock::now()) + kFreshWait;
  changed_.wait_until(lock, deadline, [&] { return answered_ >= ticket; });
  const Answer& answer = answers_[index];
  return answer.place == place ? answer.listing : nullptr;
}

void SambaListWorker::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || answered_ < requested_; });
    if (stopping_) return;
    Request request = std::exchange(request_, Request{});
    const uint64_t ticket = requested_;
    busySince_ = std::chrono::steady_clock::now();
    lock.unlock();
    std::array<std::shared_ptr<const SambaListing>, kLists> listings;
    for (int list = 0; list < kLists; ++list) {
      if (!request.lists[list]) continue;
      try {
        listings[list] = Serve(static_cast<List>(list), request.place);
      } catch (const std::exception&) {
        listings[list] = nullptr;
      }
    }
    lock.lock();
    for (int list = 0; list < kLists; ++list) {
      if (request.lists[list]) answers_[list] = {request.place, std::move(listings[list])};
    }
    busySince_.reset();
    answered_ = ticket;
    changed_.notify_all();
  }
}

std::shared_ptr<const SambaListing> SambaListWorker::Serve(List list, const SambaListPlace& place) {
  std::optional<SambaSessionStamp> sessionStamp;
  std::optional<SambaOpenStamp> openStamp;
  if (list == List::kSessions) {
    sessionStamp = stamps_.Sessions(place.lockDirectory);
  } else {
    openStamp = stamps_.Opens(place.lockDirectory);
  }
  // Without a record there is nothing to list and no need to ask.
  if ((sessionStamp && sessionStamp->sessions == 0) || (openStamp && openStamp->opens == 0)) {
    return nothing_;
  }
  const auto now = now_();
  if (snapshot_ && snapshot_->place == place) {
    auto age = now - snapshot_->taken;
    if (list == List::kSessions ? StillHolds(snapshot_->sessionStamp, sessionStamp, age)
                                : StillHolds(snapshot_->openStamp, openStamp, age)) {
      return snapshot_->listing;
    }
  }
  // Another smbd is worth asking at once.
  if (lastRunPlace_ != place) {
    backoff_ = kFirstBackoff;
    nextRun_ = {};
  }
  if (now < nextRun_) {
    bool lastGood = !failing_ && snapshot_ && snapshot_->place == place;
    return lastGood ? snapshot_->listing : nullptr;
  }
  if (list == List::kSessions) {
    openStamp = stamps_.Opens(place.lockDirectory);
  } else {
    sessionStamp = stamps_.Sessions(place.lockDirectory);
  }
  return ListAfresh(place, sessionStamp, openStamp);
}

std::shared_ptr<const SambaListing> SambaListWorker::ListAfresh(
    const SambaListPlace& place, std::optional<SambaSessionStamp> sessionStamp,
    std::optional<SambaOpenStamp> openStamp) {
  lastRunPlace_ = place;
  snapshot_.reset();
  const auto start = now_();
  std::optional<SambaStatus> status;
  if (!smbstatus_.empty()) {
    std::optional<CommandOutput> output =
        RunCommand({smbstatus_, "-s", place.conf, "-j"}, kListingLimit, &stop_);
    if (output && output->exitCode == 0) status = ParseStatusJson(output->out);
  }
  const auto end = now_();
  failing_ = !status;
  if (failing_) {
    nextRun_ = end + backoff_;
    backoff_ = std::min(backoff_ * 2, kMostBackoff);
    return nullptr;
  }
  auto listing = std::make_shared<SambaListing>();
  listing->openFiles = BuildOpenFiles(*status, SystemUidName);
  listing->sessions = std::move(status->sessions);
  backoff_ = kFirstBackoff;
  // The server spends no more than half its time on listings.
  nextRun_ = end + (end - start);
  snapshot_ = Snapshot{place, end, sessionStamp, openStamp, listing};
  return listing;
}

}  // namespace platform::posix
