#include "prometheus_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include "agent_process.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/private_smbd.h"
#include "support/temp_directory.h"

namespace {

using namespace std::chrono_literals;

constexpr int kStartAttempts = 3;  // a port taken between choosing and binding

std::string Fetch(const std::vector<std::string>& arguments, int* status) {
  std::vector<std::string> command{"/usr/bin/curl", "-s", "--max-time", "5"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return RunAndCapture(command, status);
}

}  // namespace

std::optional<std::string> PrometheusUnavailable() {
  for (const char* tool : {"prometheus", "promtool", "curl"}) {
    if (!ProgramInstalled(tool))
      return std::string(tool) + " is not installed (packages prometheus, curl)";
  }
  return std::nullopt;
}

PrometheusServer::PrometheusServer(const std::filesystem::path& directory,
                                   const std::string& target, const std::string& job)
    : directory_(directory) {
  std::filesystem::create_directories(directory_ / "data");
  std::filesystem::create_directories(directory_ / "consoles");
  // scrape_timeout must not exceed the interval; its default (10 s) would.
  WriteFileBytes((directory_ / "prometheus.yml").string(),
                 "global:\n"
                 "  scrape_interval: 1s\n"
                 "  scrape_timeout: 1s\n"
                 "  evaluation_interval: 1s\n"
                 "scrape_configs:\n"
                 "  - job_name: " +
                     job +
                     "\n"
                     "    static_configs:\n"
                     "      - targets: ['" +
                     target + "']\n");
  for (int attempt = 0; attempt < kStartAttempts && !ready_; ++attempt) ready_ = Start();
}

PrometheusServer::~PrometheusServer() { Stop(); }

bool PrometheusServer::Start() {
  Stop();
  port_ = FreePort();
  std::string d = directory_.string();
  std::vector<std::string> arguments = {ProgramPath("prometheus"),
                                        "--config.file=" + d + "/prometheus.yml",
                                        "--storage.tsdb.path=" + d + "/data",
                                        "--web.listen-address=127.0.0.1:" + std::to_string(port_),
                                        "--web.console.templates=" + d + "/consoles",
                                        "--web.console.libraries=" + d + "/consoles",
                                        "--log.level=warn"};
  std::string log = d + "/prometheus.log";
  ExecPlan plan(std::move(arguments));
  pid_ = fork();
  if (pid_ == 0) {
    setpgid(0, 0);
    int output = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(output, STDOUT_FILENO);
    dup2(output, STDERR_FILENO);
    if (chdir(d.c_str()) != 0) _exit(126);
    plan.Exec();
  }
  if (pid_ < 0) return false;
  setpgid(pid_, pid_);
  std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/-/ready";
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = -1;
    if (Fetch({"-o", "/dev/null", "-w", "%{http_code}", url}, &status) == "200") return true;
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

void PrometheusServer::Stop() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

nlohmann::json PrometheusServer::Query(const std::string& expression) const {
  int status = -1;
  std::string text = Fetch({"-G", "--data-urlencode", "query=" + expression,
                            "http://127.0.0.1:" + std::to_string(port_) + "/api/v1/query"},
                           &status);
  nlohmann::json reply = nlohmann::json::parse(text, nullptr, false);
  if (status != 0 || reply.is_discarded() || reply.value("status", "") != "success") return nullptr;
  return reply["data"]["result"];
}

std::string PrometheusServer::Log() const {
  std::error_code unused;
  std::string path = (directory_ / "prometheus.log").string();
  return std::filesystem::exists(path, unused) ? ReadFileBytes(path) : "";
}
