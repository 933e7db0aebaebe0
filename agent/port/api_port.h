#pragma once

#include <cstdint>

#include "platform/events.h"

// The request port: a named 524-byte block and four named events through
// which another local program drains the activity log.
inline constexpr const char* kApiPortBlockName = "Quorvel Agent_api_port_filemap";
inline constexpr const char* kApiPortRequestEventName = "Quorvel Agent_api_port_request_event";
inline constexpr const char* kApiPortRequestAckEventName =
    "Quorvel Agent_api_port_request_ack_event";
inline constexpr const char* kApiPortSignalEventName = "Quorvel Agent_api_port_signal_event";
inline constexpr const char* kApiPortSignalAckEventName = "Quorvel Agent_api_port_signal_ack_event";

inline constexpr uint32_t kApiPortBlockSize = 524;
inline constexpr uint32_t kApiCommandReadLog = 225;
inline constexpr uint32_t kApiPortCommandOffset = 8;
inline constexpr uint32_t kApiPortCapacityOffset = 16;
inline constexpr uint32_t kApiPortReplyOffset = 24;
inline constexpr uint32_t kApiPortReplySize = 500;

// The request event, or null after logging the failure.
platform::Event* ApiPortOpen();

void ApiPortServeRequest();

// Tells a client that log text waits; does nothing while the port is closed.
void ApiPortSignal();

void ApiPortClose();

uint32_t ReadBlockWord(const uint8_t* block, uint32_t offset);
void WriteBlockWord(uint8_t* block, uint32_t offset, uint32_t value);
