#pragma once

#include <functional>
#include <string>
#include <vector>

#include "agent/console/console.h"

// What a console reader receives from the agent.
struct RecordingConsole {
  bool attached = true;        // else every write finds no reader, as a waiting pipe does
  bool keep = true;            // else writes are taken and dropped, so memory stays flat
  bool tellsArrivals = false;  // as a TCP endpoint; else found by probing, as a pipe
  int refusals =
      0;  // so many endpoints cannot be made first, as while another program holds the port
  int attempts = 0;              // endpoints asked for
  std::function<void()> arrive;  // what the latest endpoint calls when a reader attaches
  std::vector<std::string> writes;
  std::string text;  // the writes joined

  void Clear();

  // Endpoints that write here; the recording must outlive them.
  ConsoleEndpointFactory Endpoints();
};
