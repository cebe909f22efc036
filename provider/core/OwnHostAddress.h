#pragma once
// The first IPv4 address of this host's own name, which the provider names
// itself by when it opens the CTI provider. The name service is asked once
// per process and name: every later start of a provider in the process takes
// the kept answer (a failed look-up is not kept, the next start asks again).
#include <string>

namespace halvo::provider {

// Resolves a host name to the dotted text of its first IPv4 address; false
// with the resolver's error in *error when it has none.
using HostResolver = bool (*)(const std::string& host, std::string* dotted, int* error);

// The name service's answer (getaddrinfo, IPv4 only).
bool ResolveFirstIpv4(const std::string& host, std::string* dotted, int* error);

// The kept answer for host, or resolve's (kept when it succeeds).
bool OwnHostAddress(const std::string& host, std::string* dotted, int* error,
                    HostResolver resolve = &ResolveFirstIpv4);

}  // namespace halvo::provider
