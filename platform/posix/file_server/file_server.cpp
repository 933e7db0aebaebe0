/*
 * Makes the platform's file server a Samba file server driven by the system's Samba tools.
 */
#include "platform/file_server.h"

#include "file_server/samba_file_server.h"
#include "file_server/samba_tools.h"

namespace platform {

std::unique_ptr<FileServer> CreateSystemFileServer() {
  return std::make_unique<posix::SambaFileServer>(posix::SystemSambaTools());
}

}  // namespace platform
