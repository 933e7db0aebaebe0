#pragma once

#include <functional>
#include <string>
#include <vector>

// Runs `body` on a thread of its own in a new network namespace: loopback up,
// holding `addresses` too ("fd00:0:0:1::1/64", "10.0.0.2/8"), every port free.
// Threads the body starts stay in it. False, and the reason, when it cannot
// be made: it needs root.
bool RunInOwnNetwork(const std::vector<std::string>& addresses, const std::function<void()>& body,
                     std::string& error);
