#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/event_log.h"
#include "platform/clock.h"
#include "platform/http_server.h"
#include "platform/registry.h"

// The port an entry of metrics_listen without one takes.
inline constexpr uint16_t kMetricsDefaultPort = 7142;

// The metrics endpoint's settings from the agent's key: metrics_listen, the
// ADDRESS[:PORT] list to listen on (default: none, the endpoint is off);
// metrics_allow, as console_allow; metrics_web_config (Linux), the file with
// TLS and users. `listenOverride`, when given, is read instead of
// metrics_listen (the environment's QUORVEL_METRICS_LISTEN). A value that
// cannot be used is logged and its default taken; a web configuration that
// cannot be read leaves the endpoint off, so it never serves plain text where
// TLS was asked for. Refused peers are logged in `log`, which must outlive the
// settings.
platform::HttpSettings ReadMetricsAccess(platform::Registry& registry, platform::Clock& clock,
                                         EventLog& log,
                                         const std::optional<std::string>& listenOverride);

// "127.0.0.1:9464, [::1]:9464" for the log.
std::string FormatListen(const platform::HttpSettings& settings);
