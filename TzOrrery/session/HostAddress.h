#pragma once

#include "TzOrrery/session/SessionScope.h"

#include <cstdint>
#include <string>

// Host names and IPv4 addresses as the manager and the link monitor look them up.

// The address in network byte order: a dotted address converted as it stands, else the
// first IPv4 address that the name resolves to. A name that does not resolve gives the
// all-ones value and, when asked for, the socket error for an invalid argument (10022).
uint32_t ResolveHostAddress(const std::string& name, int* socketError = nullptr);

// The address of ResolveHostAddress as dotted text, or "" when the name does not resolve.
// Kept though the manager does not note its own address today (it reaches engines by name).
std::string FormatHostAddress(const std::string& name);

// This computer's host name, at most 15 characters; "" when it cannot be read.
std::string ReadLocalHostName();
