// pipe_squatter hold NAME: makes an instance of the named pipe, as a program
// that wants the agent's readers would, and keeps it until standard input
// ends; prints "held" or "refused ERROR" first, "released" at the end.
// pipe_squatter spin NAME MS: tries to make an instance again and again for
// MS milliseconds; prints "taken" the moment it gets one, else "refused
// ATTEMPTS ERROR" at the end.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

HANDLE MakeInstance(const char* name) {
  return CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                          PIPE_UNLIMITED_INSTANCES, 65536, 65536, 3000, nullptr);
}

int Hold(const char* name) {
  HANDLE pipe = MakeInstance(name);
  if (pipe == INVALID_HANDLE_VALUE) {
    std::printf("refused %lu\n", GetLastError());
    return 0;
  }
  std::printf("held\n");
  std::fflush(stdout);
  char line[64];
  while (std::fgets(line, sizeof line, stdin)) {
  }
  CloseHandle(pipe);
  std::printf("released\n");
  return 0;
}

int Spin(const char* name, DWORD milliseconds) {
  DWORD start = GetTickCount();
  unsigned long attempts = 0;
  DWORD error = 0;
  while (GetTickCount() - start < milliseconds) {
    ++attempts;
    HANDLE pipe = MakeInstance(name);
    if (pipe != INVALID_HANDLE_VALUE) {
      std::printf("taken after %lu attempts\n", attempts);
      CloseHandle(pipe);
      return 0;
    }
    error = GetLastError();
  }
  std::printf("refused %lu %lu\n", attempts, error);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "hold") == 0) return Hold(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "spin") == 0)
    return Spin(argv[2], static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10)));
  std::fprintf(stderr, "usage: pipe_squatter hold NAME | spin NAME MS\n");
  return 2;
}
