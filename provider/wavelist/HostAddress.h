#pragma once
// The local IPv4 address of the interface through which this host reaches a
// server: what the wave path registers as its RTP destination (the host
// name's own entry may be a loopback address that no peer can reach).
#include <cstdint>
#include <string>

// Network byte order; 0 when the server's address is not an IPv4 literal or
// no route leads to it.
uint32_t LocalAddressToward(const std::string& serverIPv4);
// The same for an address in network byte order (0 for 0).
uint32_t LocalAddressToward(uint32_t serverIPv4);
