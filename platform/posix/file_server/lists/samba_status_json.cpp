#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "file_server/lists/lenient_json.h"
#include "file_server/lists/samba_status.h"
#include "io/text.h"

namespace platform::posix {
namespace {

// Where a value stands in smbstatus's document, as far as it matters here.
enum class Role {
  kOther,
  kTop,
  kSessions,
  kSession,
  kSessionServer,
  kFiles,
  kFile,
  kOpens,
  kOpen,
  kOpenServer
};

// The members taken from one object: the first of each name counts.
enum Member : unsigned {
  kSessionsMember = 1,
  kOpenFilesMember = 2,
  kUsername = 4,
  kHostname = 8,
  kServerId = 16,
  kPid = 32,
  kUid = 64,
  kOpensMember = 128
};

struct Frame {
  Role role;
  unsigned taken = 0;
  std::string key;  // the member whose value comes next
};

// Builds the status in one pass over the events, in document order, without
// a tree of the whole document.
class StatusReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit StatusReader(SambaStatus* status) : status_(status) {}

  bool topIsObject() const { return topIsObject_; }

  bool null() override { return Scalar(""); }
  bool boolean(bool) override { return Scalar(""); }
  bool number_integer(number_integer_t value) override { return Scalar(std::to_string(value)); }
  bool number_unsigned(number_unsigned_t value) override { return Scalar(std::to_string(value)); }
  bool number_float(number_float_t, const string_t& literal) override { return Scalar(literal); }
  bool string(string_t& value) override { return Scalar(RawString(value)); }
  bool binary(binary_t&) override { return Scalar(""); }

  bool start_object(std::size_t) override {
    if (frames_.empty()) topIsObject_ = true;
    frames_.push_back({frames_.empty() ? Role::kTop : Value(true, nullptr), 0, {}});
    return true;
  }
  bool key(string_t& name) override {
    frames_.back().key = RawString(name);
    return true;
  }
  bool end_object() override { return End(); }
  bool start_array(std::size_t) override {
    if (!frames_.empty()) Value(false, nullptr);
    frames_.push_back({Role::kOther, 0, {}});
    return true;
  }
  bool end_array() override { return End(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // Claims the member `name` of the innermost object when it is first met.
  bool Takes(Member member, std::string_view name) {
    Frame& frame = frames_.back();
    if (frame.key != name || frame.taken & member) return false;
    frame.taken |= member;
    return true;
  }

  // A value begins, whole in `text` when it is a scalar: the records it opens
  // or fills, and its role when it is an object. Members of another type than
  // expected are taken but stay empty.
  Role Value(bool object, const std::string* text) {
    auto role = [object](Role as) { return object ? as : Role::kOther; };
    switch (frames_.back().role) {
      case Role::kTop:
        if (Takes(kSessionsMember, "sessions")) return role(Role::kSessions);
        if (Takes(kOpenFilesMember, "open_files")) return role(Role::kFiles);
        break;
      case Role::kSessions:
        status_->sessions.emplace_back();
        status_->sessions.back().id = ParseNumber<uint64_t>(frames_.back().key).value_or(0);
        return role(Role::kSession);
      case Role::kSession:
        if (Takes(kServerId, "server_id")) return role(Role::kSessionServer);
        if (Takes(kUsername, "username") && text) status_->sessions.back().user = *text;
        if (Takes(kHostname, "hostname") && text) status_->sessions.back().hostname = *text;
        break;
      case Role::kSessionServer:
        if (Takes(kPid, "pid") && text) status_->sessions.back().pid = *text;
        break;
      case Role::kFiles:
        if (object) file_ = frames_.back().key;
        return role(Role::kFile);
      case Role::kFile:
        if (Takes(kOpensMember, "opens")) return role(Role::kOpens);
        break;
      case Role::kOpens:
        status_->opens.emplace_back();
        status_->opens.back().path = file_;
        return role(Role::kOpen);
      case Role::kOpen:
        if (Takes(kServerId, "server_id")) return role(Role::kOpenServer);
        if (Takes(kUid, "uid") && text) status_->opens.back().uid = ParseNumber<uint32_t>(*text);
        break;
      case Role::kOpenServer:
        if (Takes(kPid, "pid") && text) status_->opens.back().pid = *text;
        break;
      case Role::kOther:
        break;
    }
    return Role::kOther;
  }

  bool Scalar(const std::string& text) {
    if (!frames_.empty()) Value(false, &text);
    return true;
  }

  bool End() {
    bool session = frames_.back().role == Role::kSession;
    frames_.pop_back();
    // Samba's mark of a session still logging on: it has no user yet.
    if (session && status_->sessions.back().user == "(auth in progress)") {
      status_->sessions.pop_back();
    }
    return true;
  }

  SambaStatus* status_;
  std::vector<Frame> frames_;
  std::string file_;
  bool topIsObject_ = false;
};

}  // namespace

std::optional<SambaStatus> ParseStatusJson(std::string_view text) {
  std::optional<std::string> strict = StrictJson(text);
  if (!strict) return std::nullopt;
  SambaStatus status;
  StatusReader reader(&status);
  if (!nlohmann::json::sax_parse(*strict, &reader) || !reader.topIsObject()) return std::nullopt;
  std::stable_sort(status.sessions.begin(), status.sessions.end(),
                   [](const SambaSession& a, const SambaSession& b) { return a.id < b.id; });
  return status;
}

}  // namespace platform::posix
