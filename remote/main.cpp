#include <cstdio>

#include "remote_reader.h"

// Runs the reader on the standard streams with the real platform functions.
int main(int argc, char** argv) {
  RemotePlatform remotePlatform{platform::OpenConsole, platform::WaitForever};
  return RunRemote(argc, argv, stdin, stdout, stderr, remotePlatform);
}
