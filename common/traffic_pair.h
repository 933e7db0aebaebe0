#pragma once

#include <cstdint>

// Bytes moved by the file server: sent to the network (DISK->NET) and received.
struct TrafficPair {
  int64_t sent = 0;
  int64_t received = 0;

  friend bool operator==(const TrafficPair&, const TrafficPair&) = default;
};

// Byte counts wrap modulo 2^64; unsigned arithmetic keeps that free of overflow.
inline int64_t AddWrapping(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

inline int64_t SubtractWrapping(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

inline TrafficPair operator+(TrafficPair a, TrafficPair b) {
  return {AddWrapping(a.sent, b.sent), AddWrapping(a.received, b.received)};
}

inline TrafficPair operator-(TrafficPair a, TrafficPair b) {
  return {SubtractWrapping(a.sent, b.sent), SubtractWrapping(a.received, b.received)};
}
