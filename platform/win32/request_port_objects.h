#pragma once

#include <cstdint>

namespace platform {

// The request port's named objects, which outside clients open by these names.
inline constexpr const char* kApiPortBlockName = "Quorvel Agent_api_port_filemap";
inline constexpr const char* kApiPortRequestEventName = "Quorvel Agent_api_port_request_event";
inline constexpr const char* kApiPortRequestAckEventName =
    "Quorvel Agent_api_port_request_ack_event";
inline constexpr const char* kApiPortSignalEventName = "Quorvel Agent_api_port_signal_event";
inline constexpr const char* kApiPortSignalAckEventName = "Quorvel Agent_api_port_signal_ack_event";

// The block: a client writes the command and the capacity, the agent the reply text and
// its terminating zero.
inline constexpr uint32_t kApiPortBlockSize = 524;
inline constexpr uint32_t kApiPortCommandOffset = 8;
inline constexpr uint32_t kApiPortCapacityOffset = 16;
inline constexpr uint32_t kApiPortReplyOffset = 24;
inline constexpr uint32_t kApiPortReplyRoom = 500;

// Who may do what with the objects. System and administrators have all rights; other
// accounts may wait, set and reset (events) or read and write (the block), and read the
// access list, but not change it or the owner: that would let one account lock out the rest.
inline constexpr const char* kApiPortEventAccess = "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x120003;;;AU)";
inline constexpr const char* kApiPortBlockAccess = "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x20007;;;AU)";
// What a client asks for when it opens them.
inline constexpr uint32_t kApiPortEventClientAccess = 0x00100002;  // SYNCHRONIZE, modify state
inline constexpr uint32_t kApiPortBlockClientAccess = 0x00000006;  // map for reading and writing

}  // namespace platform
