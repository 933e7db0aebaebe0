// Scrapes an agent's /metrics at a steady rate and prints the latency
// percentiles and the gaps between the samples the pages carried. A scrape
// counts when it gets its 200; one that finds its kept connection closed asks
// once more on a new one.
// Usage: scrape_load PORT SECONDS RATE keep-alive|new [AUTHORIZATION]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int Connect(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval limit{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One GET on the connection; the body, or nothing when it failed.
std::optional<std::string> Get(int fd, bool keepAlive, const std::string& authorization) {
  std::string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!authorization.empty()) request += "Authorization: " + authorization + "\r\n";
  request += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size()))
    return std::nullopt;
  std::string reply;
  char buffer[16384];
  for (;;) {
    size_t headerEnd = reply.find("\r\n\r\n");
    if (headerEnd != std::string::npos) {
      size_t lengthAt = reply.find("Content-Length: ");
      if (lengthAt == std::string::npos || lengthAt > headerEnd) return std::nullopt;
      size_t length = std::strtoul(reply.c_str() + lengthAt + 16, nullptr, 10);
      if (reply.size() >= headerEnd + 4 + length) {
        if (!reply.starts_with("HTTP/1.1 200 ")) return std::nullopt;
        return reply.substr(headerEnd + 4, length);
      }
    }
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return std::nullopt;
    reply.append(buffer, static_cast<size_t>(got));
  }
}

std::optional<double> SampleStamp(const std::string& page) {
  const std::string name = "\nquorvel_last_sample_timestamp_seconds ";
  size_t at = page.find(name);
  if (at == std::string::npos) return std::nullopt;
  return std::strtod(page.c_str() + at + name.size(), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: %s PORT SECONDS RATE keep-alive|new [AUTHORIZATION]\n", argv[0]);
    return 2;
  }
  const std::string authorization = argc == 6 ? argv[5] : "";
  uint16_t port = static_cast<uint16_t>(std::atoi(argv[1]));
  double seconds = std::atof(argv[2]);
  int rate = std::atoi(argv[3]);
  bool keepAlive = std::strcmp(argv[4], "keep-alive") == 0;

  std::vector<double> latencies;
  std::vector<double> stamps;
  int failures = 0;
  int fd = -1;
  Clock::time_point start = Clock::now();
  int total = static_cast<int>(seconds * rate);
  for (int i = 0; i < total; ++i) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(1'000'000LL * i / rate));
    Clock::time_point began = Clock::now();
    bool reused = fd >= 0;
    if (fd < 0) fd = Connect(port);
    std::optional<std::string> page = fd < 0 ? std::nullopt : Get(fd, keepAlive, authorization);
    if (!page && reused) {
      // A kept connection the server has closed meanwhile: asked again on a
      // new one, as HTTP clients (Prometheus's among them) do.
      close(fd);
      fd = Connect(port);
      page = fd < 0 ? std::nullopt : Get(fd, keepAlive, authorization);
    }
    if (!page || !keepAlive) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
    if (!page) {
      ++failures;
      continue;
    }
    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
    std::optional<double> stamp = SampleStamp(*page);
    if (stamp && (stamps.empty() || stamps.back() != *stamp)) stamps.push_back(*stamp);
  }
  if (fd >= 0) close(fd);
  if (latencies.empty()) {
    std::printf("%-10s no scrape succeeded (%d failed)\n", argv[4], failures);
    return 1;
  }
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) {
    return latencies[std::min(latencies.size() - 1, static_cast<size_t>(q * latencies.size()))];
  };
  double shortest = 0, longest = 0;
  for (size_t i = 1; i < stamps.size(); ++i) {
    double gap = stamps[i] - stamps[i - 1];
    shortest = i == 1 ? gap : std::min(shortest, gap);
    longest = std::max(longest, gap);
  }
  std::printf(
      "%-10s %zu scrapes, %d failed: p50 %.3f ms, p99 %.3f ms, max %.3f ms; "
      "gaps between the samples seen: %.0f-%.0f s over %zu\n",
      argv[4], latencies.size(), failures, at(0.5), at(0.99), latencies.back(), shortest, longest,
      stamps.empty() ? 0 : stamps.size() - 1);
  return 0;
}
