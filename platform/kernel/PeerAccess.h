#pragma once
// Who may use the driver's devices: root and members of the service's group.
#include <sys/types.h>

#include <vector>

namespace halvo::kernel {

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> supplementaryGroups;
};

// Root, a primary group or a supplementary group equal to the service group.
bool PeerAllowed(const PeerCredentials& peer, gid_t serviceGroup);

// The credentials of the process at the other end of a Unix stream socket,
// with its supplementary groups; false when they cannot be had.
bool ReadPeerCredentials(int fd, PeerCredentials* peer);

}  // namespace halvo::kernel
