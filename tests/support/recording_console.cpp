/*
 * Gives tests a console endpoint factory whose endpoints write into a RecordingConsole. Each call
 * counts an attempt, fails while refusals remain, and otherwise stores the access's arrival
 * callback. Each write follows the console's attached and keep flags as they are at the moment of
 * the write.
 */
#include "support/recording_console.h"

#include <cstdint>
#include <memory>

namespace {

class RecordingEndpoint final : public platform::ConsoleEndpoint {
 public:
  explicit RecordingEndpoint(RecordingConsole& console) : console_(console) {}

  platform::ConsoleWrite Write(const char* bytes, uint32_t length) override {
    // A detached console drops the write and reports no reader, even when keep is set.
    if (!console_.attached) return platform::ConsoleWrite::kNoReader;
    if (console_.keep) {
      console_.writes.emplace_back(bytes, length);
      console_.text.append(bytes, length);
    }
    return platform::ConsoleWrite::kWritten;
  }

  bool TellsArrivals() const override { return console_.tellsArrivals; }

 private:
  RecordingConsole& console_;
};

}  // namespace

void RecordingConsole::Clear() {
  writes.clear();
  text.clear();
}

ConsoleEndpointFactory RecordingConsole::Endpoints() {
  return [this](const platform::ConsoleAccess& access)
             -> platform::Result<std::unique_ptr<platform::ConsoleEndpoint>> {
    ++attempts;
    // For example, with refusals 2 the first two calls fail with kSystem and the third succeeds.
    // attempts counts all three.
    if (refusals > 0) {
      --refusals;
      return {platform::Failure::kSystem,
              "console endpoint not started: cannot listen on [::]:7141: Address already in use"};
    }
    // Overwritten on each successful call, so arrive belongs to the latest endpoint.
    arrive = access.arrived;
    return std::unique_ptr<platform::ConsoleEndpoint>(std::make_unique<RecordingEndpoint>(*this));
  };
}
