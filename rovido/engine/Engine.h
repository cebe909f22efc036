#pragma once
// The engine behind the library's open and close: the local address table,
// the shared port pool, the codec plug-ins, counter publishing, packet
// priority and the SRTP library, and the list of open sessions. Open and
// close run under the global library lock.
#include "rovido/base/Export.h"
#include "rovido/base/list/List.h"
#include "rovido/records/RtpAddrInfo.h"

// What the engine's close needs of a session: to close it.
class ROVIDO_API clRtpEngineSession : public cl2List {
 public:
  ~clRtpEngineSession() override = default;
  virtual void CloseFromEngine() = 0;
};

ROVIDO_API bool RtpEngineOpen(unsigned short firstPort, unsigned short portCount, const sRTPAddrInfo* record);
ROVIDO_API bool RtpEngineOpenByFamily(unsigned short firstPort, unsigned short portCount, int family);
// True when the engine was open; false with 16002 otherwise.
ROVIDO_API bool RtpEngineClose();
ROVIDO_API bool RtpEngineIsOpen();
// Links a session at the front of the session list (a session's constructor).
ROVIDO_API void RtpSessionListAdd(clRtpEngineSession* session);
// True once the SRTP library was initialised in this process.
ROVIDO_API bool RtpEngineSrtpReady();
