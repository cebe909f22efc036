#pragma once
// The Winsock error numbers that callers of the media library see, and the
// translation of the system's errno values into them.
#include <cstdint>
#include <string>

namespace halvo::net {

inline constexpr uint32_t kWsaOperationAborted = 995;  // ERROR_OPERATION_ABORTED: the socket was closed
inline constexpr uint32_t kWsaIoPending = 997;         // ERROR_IO_PENDING
inline constexpr uint32_t kWsaEInterrupted = 10004;
inline constexpr uint32_t kWsaEAccess = 10013;
inline constexpr uint32_t kWsaEFault = 10014;
inline constexpr uint32_t kWsaEInvalid = 10022;
inline constexpr uint32_t kWsaETooManyFiles = 10024;
inline constexpr uint32_t kWsaEWouldBlock = 10035;
inline constexpr uint32_t kWsaEInProgress = 10036;
inline constexpr uint32_t kWsaENotSocket = 10038;
inline constexpr uint32_t kWsaEMsgSize = 10040;
inline constexpr uint32_t kWsaEAfNoSupport = 10047;
inline constexpr uint32_t kWsaEAddrInUse = 10048;
inline constexpr uint32_t kWsaEAddrNotAvail = 10049;
inline constexpr uint32_t kWsaENetUnreach = 10051;
inline constexpr uint32_t kWsaEConnReset = 10054;  // also an ICMP port unreachable on UDP
inline constexpr uint32_t kWsaENoBufs = 10055;
inline constexpr uint32_t kWsaEHostUnreach = 10065;

// The Winsock number of an errno value (WSAEINVAL for one without its own).
uint32_t WinsockFromErrno(int error);

// What a Winsock number above means, in words for a person ("the far end's
// port is unreachable"); "socket error N" for a number not listed.
std::string WinsockErrorText(uint32_t error);

}  // namespace halvo::net
