/*
 * Turns errno values into the Winsock numbers callers see, and those numbers into words for a
 * person. Both are plain switches without shared state, so any thread may call them in any order.
 */
#include "platform/net/WinsockError.h"

#include <cerrno>

namespace halvo::net {

// Several errno values share one result, so the errno can't be recovered from it: EBADF and
// ENOTSOCK both give 10038.
uint32_t WinsockFromErrno(int error) {
  switch (error) {
    case 0: return 0;
    case EINTR: return kWsaEInterrupted;
    case EACCES:
    case EPERM: return kWsaEAccess;
    case EFAULT: return kWsaEFault;
    case EMFILE:
    case ENFILE: return kWsaETooManyFiles;
    // On Linux EWOULDBLOCK has the same value as EAGAIN, so this case covers both; a second label
    // for it would not compile.
    case EAGAIN: return kWsaEWouldBlock;
    case EINPROGRESS:
    case EALREADY: return kWsaEInProgress;
    case EBADF:
    case ENOTSOCK: return kWsaENotSocket;
    case EMSGSIZE: return kWsaEMsgSize;
    case EAFNOSUPPORT: return kWsaEAfNoSupport;
    case EADDRINUSE: return kWsaEAddrInUse;
    case EADDRNOTAVAIL: return kWsaEAddrNotAvail;
    case ENETUNREACH:
    case ENETDOWN: return kWsaENetUnreach;
    // Linux reports an ICMP port unreachable on a UDP socket as ECONNREFUSED, where Winsock gives
    // 10054.
    case ECONNREFUSED:
    case ECONNRESET: return kWsaEConnReset;
    case ENOBUFS:
    case ENOMEM: return kWsaENoBufs;
    case EHOSTUNREACH:
    case EHOSTDOWN: return kWsaEHostUnreach;
    // EINVAL itself also lands here; a nonzero errno never turns into 0, which would read as
    // success.
    default: return kWsaEInvalid;
  }
}

std::string WinsockErrorText(uint32_t error) {
  switch (error) {
    case 0: return "no error";
    // This number and the next never come from WinsockFromErrno.
    case kWsaOperationAborted: return "the socket was closed while the operation was under way";
    case kWsaIoPending: return "the operation is still under way";
    case kWsaEInterrupted: return "the operation was interrupted";
    case kWsaEAccess: return "permission denied";
    case kWsaEFault: return "a bad buffer address";
    case kWsaEInvalid: return "an invalid argument";
    case kWsaETooManyFiles: return "too many open sockets or files";
    case kWsaEWouldBlock: return "the operation would block";
    case kWsaEInProgress: return "an operation is already in progress";
    case kWsaENotSocket: return "not an open socket";
    case kWsaEMsgSize: return "the datagram is too long";
    case kWsaEAfNoSupport: return "the address family is not supported";
    case kWsaEAddrInUse: return "the address is in use";
    case kWsaEAddrNotAvail: return "the address is not available on this machine";
    case kWsaENetUnreach: return "the network is unreachable";
    case kWsaEConnReset: return "the far end's port is unreachable (nothing listens there)";
    case kWsaENoBufs: return "no buffer space left";
    case kWsaEHostUnreach: return "the far end's host is unreachable";
    // An untranslated errno ends here too: 111 gives "socket error 111".
    default: return "socket error " + std::to_string(error);
  }
}

}  // namespace halvo::net
