#pragma once
// The phones the host opened, with the service's rule for the events a
// provider sends about them: a phone event names a phone that is open (from
// the moment TSPI_phoneOpen is called until TSPI_phoneClose returns).
// A phone's htPhone is kPhoneHandleBase plus a count, never used twice in one
// host. The table has its own lock.
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/base/Types.h"
#include "platform/tapi/Tspi.h"
#include "platform/tapi/host/LineCallTable.h"

namespace halvo::tapi {

inline constexpr uintptr_t kPhoneHandleBase = 0x50000000;

struct HostPhone {
  DWORD deviceId = 0;
  uintptr_t htPhone = 0;
  HDRVPHONE hdPhone = nullptr;
  DWORD version = 0;
  LinePhase phase = LinePhase::Opening;  // phones pass through the same phases as lines
  LONG openResult = 0;
  unsigned events = 0;
};

class PhoneTable {
 public:
  // TSPI_phoneOpen begins (the phone gets its handle) and ends.
  HTAPIPHONE BeginOpen(DWORD deviceId, DWORD version);
  void EndOpen(HTAPIPHONE htPhone, LONG result, HDRVPHONE hdPhone);
  // TSPI_phoneClose begins (false when the device has no open phone) and ends.
  bool BeginClose(DWORD deviceId, HostPhone* phone);
  void EndClose(uintptr_t htPhone);

  // The device's phone while it is being opened, open or being closed.
  std::optional<HostPhone> PhoneOfDevice(DWORD deviceId) const;
  std::vector<HostPhone> Phones() const;  // every open ever tried, in order

  // A phone event: checks that it names an open phone; *deviceId is the
  // phone's device (kNoDevice when the handle is not the host's).
  Finding Event(uintptr_t htPhone, DWORD message, DWORD* deviceId);

  void Clear();

 private:
  mutable std::mutex mutex_;
  std::map<uintptr_t, HostPhone> phones_;  // by htPhone
  uintptr_t nextHandle_ = kPhoneHandleBase + 1;
};

}  // namespace halvo::tapi
