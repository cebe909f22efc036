#pragma once
// What the conference code asks of the line whose call received a
// conference event: the line's identity, new calls from its call list, the
// announcement of a new call to TAPI, the line's calls in index order and
// its close when a call cannot be had. The line implements it; tests use a
// recording fake.
//
// Runs on the provider's event thread only.
#include <memory>
#include <vector>

#include "platform/base/Types.h"
#include "provider/cti/wire/CtiHandles.h"

class CQuenfelTSPCall;
class ICallLine;

class IConferenceLine {
 public:
  virtual ~IConferenceLine() = default;

  virtual ICallLine& CallLine() = 0;
  virtual const char* Dirn() const = 0;
  virtual const char* Partition() const = 0;
  virtual const char* DisplayName() const = 0;
  virtual const char16_t* DisplayNameUnicode() const = 0;
  // The name of the line's device ("" without one).
  virtual const char* DeviceName() const = 0;
  // A new call of the line's call list; null when the list is full.
  virtual std::shared_ptr<CQuenfelTSPCall> NewCall() = 0;
  // LINE_NEWCALL for a call made here.
  virtual void AnnounceNewCall(CQuenfelTSPCall& call) = 0;
  // Closes the line after a call could not be had.
  virtual void CloseLine() = 0;
  // The line's calls, lowest index first.
  virtual std::vector<std::shared_ptr<CQuenfelTSPCall>> Calls() const = 0;
  // The media mode of conference states (voice, plus automated voice for a
  // first-party device line).
  virtual DWORD MediaMode() const = 0;

  // Other open lines of the line's device (conferences joined across lines):
  // the one with this DN, display name, Unicode display name and partition,
  // the one holding a call with this CTI call handle; null when the device
  // has none open (or the line no device). The line itself as a call keeps
  // it, weakly.
  virtual std::shared_ptr<IConferenceLine> DeviceLineByIdentity(const char*, const char*, const char16_t*,
                                                                const char*) {
    return nullptr;
  }
  virtual std::shared_ptr<IConferenceLine> DeviceLineOfCall(const CtiCallHandle&) { return nullptr; }
  virtual std::weak_ptr<ICallLine> KeptByCall() { return {}; }
};
