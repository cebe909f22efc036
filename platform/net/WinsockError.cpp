#include "platform/net/WinsockError.h"

#include <cerrno>

namespace halvo::net {

uint32_t WinsockFromErrno(int error) {
  switch (error) {
    case 0: return 0;
    case EINTR: return kWsaEInterrupted;
    case EACCES:
    case EPERM: return kWsaEAccess;
    case EFAULT: return kWsaEFault;
    case EMFILE:
    case ENFILE: return kWsaETooManyFiles;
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
    case ECONNREFUSED:
    case ECONNRESET: return kWsaEConnReset;
    case ENOBUFS:
    case ENOMEM: return kWsaENoBufs;
    case EHOSTUNREACH:
    case EHOSTDOWN: return kWsaEHostUnreach;
    default: return kWsaEInvalid;
  }
}

}  // namespace halvo::net
