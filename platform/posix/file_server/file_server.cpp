#include "platform/file_server.h"

#include "file_server/samba_file_server.h"
#include "file_server/samba_tools.h"

namespace platform {

FileServer& SystemFileServer() {
  static posix::SambaFileServer server(posix::SystemSambaTools());
  return server;
}

}  // namespace platform
