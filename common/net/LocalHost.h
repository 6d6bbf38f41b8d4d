#pragma once

#include "common/net/NetScope.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

// This computer's identity and addresses, as an application object keeps them.
class CLocalHost {
 public:
  // Resolves a host name to dotted IPv4 text; empty when it does not resolve.
  using Resolver = std::function<std::string(const std::string& hostName)>;

  // Every IPv4 address of this host's interfaces, in dotted form; returns the count.
  static size_t GetLocalAddresses(std::vector<std::string>* addresses);

  // The system resolver (the first IPv4 address of the name).
  static std::string ResolveHostName(const std::string& hostName);

  // True for every address of 127.0.0.0/8 and for this host's own addresses (read on first
  // use and kept). The text must be a dotted IPv4 address; anything else is not local.
  bool IsLocalAddress(const std::string& dotted);

  // The kept address list (read now when it was not yet).
  std::vector<std::string> GetAddresses();

  // Sets the host name (the first 15 characters of the computer's name) and its dotted
  // address, found with `resolver` (the system resolver when empty). When either comes out
  // empty they become "localhost" and "127.0.0.1".
  void FindOwnIdentity(const Resolver& resolver = {});

  std::string GetHostName() const;
  std::string GetDottedAddress() const;

 private:
  void FillAddressesLocked();

  mutable std::mutex m_lock;
  bool m_haveAddresses = false;
  std::vector<std::string> m_addresses;
  std::string m_hostName;
  std::string m_dottedAddress;
};
