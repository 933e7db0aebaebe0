#include "platform/file_server.h"

#include "samba_file_server.h"

namespace platform {

FileServer& SystemFileServer() {
  static SambaFileServer server;
  return server;
}

}  // namespace platform
