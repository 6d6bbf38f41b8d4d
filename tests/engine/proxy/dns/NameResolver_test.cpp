#include "engine/proxy/dns/NameResolver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/net/SocketError.h"

namespace {

TEST(NameResolverTest, DottedText) {
  struct Case {
    const char* text;
    bool dotted;
  } cases[] = {
      {"192.0.2.1", true},     {"0.0.0.0", true}, {"255.255.255.254", true}, {"010.1.1.1", true},
      {"256.1.1.1", false},    {"1.2.3", false},  {"1.2.3.4.5", false},      {"1.2.3.", false},
      {".1.2.3", false},       {"1..2.3", false}, {"1.2.3.4 ", false},       {"1234.1.1.1", false},
      {"host.example", false}, {"", false},       {"1.2.3.a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(CNameResolver::IsDottedAddress(c.text), c.dotted) << c.text;
}

TEST(NameResolverTest, AnAddressInNetworkOrderAsDottedText) {
  for (const char* text : {"0.0.0.0", "255.255.255.255", "10.0.2.1", "1.20.255.0", "192.168.100.9"}) {
    in_addr address{};
    ASSERT_EQ(::inet_pton(AF_INET, text, &address), 1);
    EXPECT_EQ(CNameResolver::FormatDotted(address.s_addr), text);
  }
}

TEST(NameResolverTest, DialsBeforeALookupUnlessTold) {
  int dials = 0;
  int lookups = 0;
  int32_t dialAnswer = 1;
  CNameResolver::Hooks hooks;
  hooks.dialIfNeeded = [&] {
    ++dials;
    return dialAnswer;
  };
  hooks.lookup = [&](const std::string& name, uint32_t* address) {
    ++lookups;
    if (name != "host.example") return false;
    const unsigned char bytes[4] = {198, 51, 100, 7};
    std::memcpy(address, bytes, 4);
    return true;
  };
  const CNameResolver resolver(hooks);

  // Dotted text is its own address: no dial, no lookup, and its bytes in network order.
  EXPECT_EQ(resolver.ResolveToDotted("010.0.2.1", false), "10.0.2.1");
  EXPECT_EQ(dials + lookups, 0);

  EXPECT_EQ(resolver.ResolveToDotted("host.example", false), "198.51.100.7");
  EXPECT_EQ(dials, 1);
  EXPECT_EQ(resolver.ResolveToDotted("host.example", true), "198.51.100.7");  // force never dials
  EXPECT_EQ(dials, 1);

  dialAnswer = 0;  // no dialer, or the dial failed: nothing is looked up
  EXPECT_EQ(resolver.ResolveName("host.example", false), CNameResolver::kNoAddress);
  EXPECT_EQ(resolver.ResolveToDotted("host.example", false), "");
  EXPECT_EQ(lookups, 2);

  EXPECT_EQ(resolver.ResolveToDotted("unknown.example", true), "");
  EXPECT_EQ(CNameResolver::LastError(), tz::kWsaeInval);
}

// Only a name the hosts file answers: a test never sends a query to a name server.
TEST(NameResolverTest, TheSystemResolverAnswersIPv4FromTheHostsFile) {
  const CNameResolver resolver;
  EXPECT_EQ(resolver.ResolveToDotted("localhost", true), "127.0.0.1");
}

}  // namespace
