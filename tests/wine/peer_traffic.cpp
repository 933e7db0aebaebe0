// peer_traffic: takes the system file server's bytes per user and client once
// for every line read from standard input, and prints each take's rows sorted,
// "user<TAB>client<TAB>sent<TAB>received", or "cannot be told", then a line
// "." that ends the take.

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <tuple>

#include "platform/file_server.h"

int main() {
  std::unique_ptr<platform::FileServer> server = platform::CreateSystemFileServer();
  for (std::string line; std::getline(std::cin, line);) {
    std::optional<std::vector<platform::PeerTraffic>> rows = server->TakePeerTraffic();
    if (!rows) {
      std::printf("cannot be told\n");
    } else {
      std::sort(rows->begin(), rows->end(), [](const auto& a, const auto& b) {
        return std::tie(a.user, a.client) < std::tie(b.user, b.client);
      });
      for (const platform::PeerTraffic& row : *rows)
        std::printf("%s\t%s\t%lld\t%lld\n", row.user.c_str(), row.client.c_str(),
                    static_cast<long long>(row.sent), static_cast<long long>(row.received));
    }
    std::printf(".\n");
    std::fflush(stdout);
  }
  return 0;
}
