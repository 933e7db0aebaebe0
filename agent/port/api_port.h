#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/events.h"
#include "platform/request_port.h"

// The request port through which another local program drains the activity log.
inline constexpr uint32_t kApiCommandReadLog = 225;
inline constexpr uint32_t kApiPortReplySize = 500;

using RequestPortOpener = std::function<std::unique_ptr<platform::RequestPort>(std::string&)>;

// Opens the port unless it is open; true when it is. Logs the opening, and a failure only
// when the previous attempt did not fail too.
bool ApiPortOpen(const RequestPortOpener& open);

// As RequestPort::Wait; while the port is closed, waits for `wake` alone.
int ApiPortWait(platform::Event& wake, uint32_t timeoutMs);

void ApiPortServeRequest();

// What the agent answers: for command 225 with a capacity of 1 or more, at most
// capacity - 1 (and at most 499) bytes of unread log text; nothing for anything else.
std::optional<std::string> ApiPortAnswer(const platform::PortRequest& request);

// Tells a client that log text waits; does nothing while the port is closed.
void ApiPortSignal();

void ApiPortClose();
