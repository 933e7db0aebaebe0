// The page's policy against OpenSSL's SHA-256 of the script and style it serves.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "agent/metrics/page_markup.h"
#include "agent/metrics/traffic_page.h"
#include "fake_clock.h"
#include "fake_profile_files.h"
#include "support/log_text.h"

namespace {

// Returns the text as a Content-Security-Policy hash source. It takes the SHA-256 of the exact
// bytes, base64-encodes it with padding through EVP_EncodeBlock and wraps it in single quotes, so
// a 32-byte digest gives 44 characters. The output buffer holds twice the largest digest, more
// than base64 needs.
std::string HashSource(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr), 1);
  unsigned char base64[2 * EVP_MAX_MD_SIZE];
  int length = EVP_EncodeBlock(base64, digest, static_cast<int>(size));
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64), length) + "'";
}

TEST(TrafficPagePolicyPeerTest, HashesAreThoseOfTheServedScriptAndStyle) {
  platform::FakeClock clock;
  FakeLog log{clock};
  platform::FakeProfileFiles files;
  TrafficStore store{files, clock, "day", "hour", log.log};
  PeerDayStore peerStore{files, "users"};
  LatestFigures figures;
  TrafficPage page{figures, store, peerStore, clock, false, "1.0.1", "fs1"};
  platform::HttpReply reply = page.Serve();
  std::string script = ElementText(reply.body, "script");
  std::string style = ElementText(reply.body, "style");
  // These finds show that each extracted element holds its real content, so the hash of an empty
  // element cannot match by chance.
  ASSERT_NE(script.find("setInterval"), std::string::npos);
  ASSERT_NE(style.find("svg"), std::string::npos);
  const std::string& policy = reply.contentSecurityPolicy;
  // Each hash must be followed by ";", so it is the only source in its directive.
  EXPECT_NE(policy.find("; script-src " + HashSource(script) + ";"), std::string::npos) << policy;
  EXPECT_NE(policy.find("; style-src " + HashSource(style) + ";"), std::string::npos) << policy;
}

}  // namespace
