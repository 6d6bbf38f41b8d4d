/*
 * Checks which address texts count as this machine's own, and how the host finds its name and
 * address. The identity lookup takes a resolver callback, so the tests choose the answer and need
 * no name service.
 */
#include "common/net/LocalHost.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(LocalHostTest, AllOf127SlashEightIsLocal) {
  CLocalHost host;
  for (const char* text : {"127.0.0.1", "127.0.0.2", "127.255.255.254", "127.1.2.3"}) {
    EXPECT_TRUE(host.IsLocalAddress(text)) << text;
  }
  // Only a complete dotted address matches: a name is not resolved, and a missing part, a trailing
  // space or a part of 256 is refused.
  for (const char* text : {"128.0.0.1", "126.255.255.255", "", "localhost", "127.0.0", "127.0.0.1 ",
                           "127.0.0.256", "0.0.0.0", "255.255.255.255"}) {
    EXPECT_FALSE(host.IsLocalAddress(text)) << text;
  }
}

TEST(LocalHostTest, TheInterfaceAddressesAreLocal) {
  std::vector<std::string> addresses;
  const size_t count = CLocalHost::GetLocalAddresses(&addresses);
  EXPECT_EQ(count, addresses.size());
  // Every host has its loopback interface.
  EXPECT_NE(std::find(addresses.begin(), addresses.end(), "127.0.0.1"), addresses.end());

  CLocalHost host;
  EXPECT_EQ(host.GetAddresses(), addresses);
  for (const std::string& address : addresses) EXPECT_TRUE(host.IsLocalAddress(address)) << address;
  // A documentation address is never one of ours.
  EXPECT_FALSE(host.IsLocalAddress("192.0.2.77"));
}

TEST(LocalHostTest, OwnIdentityFallsBackToLocalhost) {
  char buffer[256] = {};
  // One byte less than the buffer keeps the last zero in place even if the name is cut.
  ASSERT_EQ(::gethostname(buffer, sizeof buffer - 1), 0);
  // The name is cut to 15 characters before the lookup, so a 20-character name loses its last
  // five.
  const std::string expectedName = std::string(buffer).substr(0, 15);

  CLocalHost host;
  std::string asked;
  host.FindOwnIdentity([&](const std::string& name) {
    asked = name;
    return std::string("10.1.2.3");
  });
  EXPECT_EQ(asked, expectedName);
  EXPECT_EQ(host.GetHostName(), expectedName.empty() ? "localhost" : expectedName);
  EXPECT_EQ(host.GetDottedAddress(), expectedName.empty() ? "127.0.0.1" : "10.1.2.3");

  // An empty answer from the resolver replaces the name as well as the address, so the two stay a
  // matching pair.
  host.FindOwnIdentity([](const std::string&) { return std::string(); });
  EXPECT_EQ(host.GetHostName(), "localhost");
  EXPECT_EQ(host.GetDottedAddress(), "127.0.0.1");
}

}  // namespace
