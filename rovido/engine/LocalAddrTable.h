#pragma once
// The engine's table of local addresses: up to 64 entries, each an address
// record with the flag that says its port came from the shared pool. Entry 0
// is the library's default local address. Used under the global library lock.
#include "rovido/base/Export.h"
#include "rovido/records/RtpAddrInfo.h"

inline constexpr int kRtpLocalAddrMax = 64;
// The family a table built from one given address records.
inline constexpr int kRtpTableFromGivenAddr = 32;

struct clRtpAddr {
  sRTPAddrInfo addr;
  bool fromPool = false;
};

// Fills the table from one record (family 32) or, for a null record, from
// the local addresses of family (2, 23 or 0 for both). Returns the count.
ROVIDO_API int RtpLocalAddrTableBuild(const sRTPAddrInfo* record, int family);
// Entry index (0 for an index of 64 or more) becomes a copy of record made
// ready for a UDP stream: no socket, no stream settings, port 65535.
ROVIDO_API void RtpLocalAddrTableSet(const sRTPAddrInfo* record, int index);
ROVIDO_API void RtpLocalAddrTableClear();
ROVIDO_API int RtpLocalAddrCount();
ROVIDO_API int RtpLocalAddrFamily();
// A copy of entry index into out (its address pointer set to out's own); false past the count.
ROVIDO_API bool RtpLocalAddrAt(int index, sRTPAddrInfo* out);
// The index of the first entry of family, or -1.
ROVIDO_API int RtpLocalAddrIndexOfFamily(int family);
ROVIDO_API bool RtpLocalAddrIsKnown(const sRTPAddrInfo* record);
ROVIDO_API bool RtpLocalAddrIsUsable(const sRTPAddrInfo* record);
// A copy of entry 0 into record (a new one for null), with a pool port when
// takePort is set; null when no port can be had (a record made here is freed).
ROVIDO_API clRtpAddr* RtpLocalAddrForStream(clRtpAddr* record, bool takePort);
// Rebuilds the table after a link-local or tunnel switch changed, unless it
// was built from one given address or the library is not open.
void RtpLocalAddrTableRebuildForSwitch();
