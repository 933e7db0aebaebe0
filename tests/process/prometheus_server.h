#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// A Prometheus server of the test's own on a free loopback port, scraping one
// target every second. Its configuration, storage and log stay below the
// directory; the package's defaults (/etc/prometheus, /var/lib/prometheus,
// port 9090) are all overridden. Its process group is killed when this goes.
class PrometheusServer {
 public:
  // target: host:port of the page /metrics; job: the scrape job's name.
  PrometheusServer(const std::filesystem::path& directory, const std::string& target,
                   const std::string& job);
  ~PrometheusServer();
  PrometheusServer(const PrometheusServer&) = delete;
  PrometheusServer& operator=(const PrometheusServer&) = delete;

  // False when it never answered ready; Log() says why.
  bool ready() const { return ready_; }
  // The result of an instant query at this moment; null when the query failed.
  nlohmann::json Query(const std::string& expression) const;
  std::string Log() const;

 private:
  bool Start();
  void Stop();

  std::filesystem::path directory_;
  pid_t pid_ = -1;
  int port_ = 0;
  bool ready_ = false;
};

// Whether Prometheus and promtool are installed; the reason when not.
std::optional<std::string> PrometheusUnavailable();
