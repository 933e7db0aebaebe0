#pragma once

#include "common/event_log.h"
#include "platform/clock.h"
#include "platform/console_endpoint.h"
#include "platform/registry.h"

// The console endpoint's settings from the agent's key: console_listen, the
// addresses to listen on (default: all), and console_allow, the addresses and
// prefixes that may read (default: loopback and the private ranges). A value
// that cannot be used is logged and its default taken, so a typing error never
// opens the console wider than the default. Refused peers are logged, each
// address at most once a minute, in `log`, which must outlive the access.
platform::ConsoleAccess ReadConsoleAccess(platform::Registry& registry, platform::Clock& clock,
                                          EventLog& log);
