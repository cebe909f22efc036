/*
 * Asks the kernel who is at the other end of a socket and decides whether that process may use the
 * devices.
 */
#include "platform/kernel/PeerAccess.h"

#include <sys/socket.h>

#include <cerrno>
#include <algorithm>

namespace halvo::kernel {

bool PeerAllowed(const PeerCredentials& peer, gid_t serviceGroup) {
  if (peer.uid == 0) return true;
  if (peer.gid == serviceGroup) return true;
  return std::find(peer.supplementaryGroups.begin(), peer.supplementaryGroups.end(), serviceGroup) !=
         peer.supplementaryGroups.end();
}

bool ReadPeerCredentials(int fd, PeerCredentials* peer) {
  ucred cred{};
  socklen_t length = sizeof cred;
  // A length other than the full structure means that the fields cannot be relied on.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred) return false;
  peer->pid = cred.pid;
  peer->uid = cred.uid;
  peer->gid = cred.gid;
  // The groups as they were when the peer connected (not read from /proc,
  // where the pid may already name another process).
  std::vector<gid_t> groups(64);
  for (;;) {
    socklen_t bytes = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &bytes) == 0) {
      groups.resize(bytes / sizeof(gid_t));
      break;
    }
    // ERANGE reports the size needed: 100 groups give 400 bytes, and the next try has room. Any
    // other error, or a size that is no larger, ends the loop with no supplementary groups,
    // leaving the uid and primary group to decide.
    if (errno != ERANGE || bytes / sizeof(gid_t) <= groups.size()) {
      groups.clear();
      break;
    }
    groups.resize(bytes / sizeof(gid_t));
  }
  peer->supplementaryGroups = std::move(groups);
  return true;
}

}  // namespace halvo::kernel
