/*
 * Gives the process one Samba file server, built on the first call.
 */
#include "platform/file_server.h"

#include "samba_file_server.h"
#include "samba_tools.h"

namespace platform {

FileServer& SystemFileServer() {
  static SambaFileServer server(SystemSambaTools());
  return server;
}

}  // namespace platform
