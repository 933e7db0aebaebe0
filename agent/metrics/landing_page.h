#pragma once

#include "platform/http_server.h"

// The endpoint's pages: `/`, a short page with links to the others; 404 for
// any other path.
class LandingPage {
 public:
  platform::HttpReply Serve(const platform::HttpRequest& request) const;
};
