#pragma once

// A TCP port that nothing listens on just now, for one test's console endpoint.
int FreePort();
