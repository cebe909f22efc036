#pragma once
// A stand-in for the telephony service, driving one provider module the way
// the service does: it loads the module, negotiates the interface version,
// enumerates and numbers the devices, hands over its completion and event
// procedures, creates the devices the provider announces later, shuts the
// provider down and unloads it. Every call and callback goes into a journal,
// with every breach of the service's rules that the host saw.
//
// Calls are made on the calling thread (tests play the service's threads);
// devices announced by LINE_CREATE and PHONE_CREATE are created on the host's
// own service thread, never inside the provider's callback.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tapi/Tspi.h"
#include "platform/tapi/host/EventMatch.h"
#include "platform/tapi/host/Journal.h"

struct LINEEXTENSIONID;

namespace halvo::tapi {

struct TspiTable;

struct HostOptions {
  DWORD lowVersion = TAPI_VERSION1_4;  // the range offered in every negotiation
  DWORD highVersion = TAPI_VERSION3_1;
  DWORD permanentProviderId = 1;
  DWORD lineDeviceIdBase = 0;
  DWORD phoneDeviceIdBase = 0;
  // How long threads the provider started may take to end after unload.
  std::chrono::milliseconds threadExitGrace{5000};
};

struct InitResult {
  LONG result = 0;           // 0, or the first failure
  std::string failedExport;  // the export that failed; empty on success
  DWORD version = 0;         // negotiated with INITIALIZE_NEGOTIATION
  DWORD numLines = 0;
  DWORD numPhones = 0;
  DWORD tspiOptions = 0;     // what the provider wrote through lpdwTSPIOptions
};

struct HostDevice {
  DWORD deviceId = 0;
  DWORD_PTR tempId = 0;      // the provider's id from its create message; 0 when enumerated
  bool announced = false;    // came through LINE_CREATE or PHONE_CREATE
  LONG versionResult = 0;    // result of its version negotiation
  DWORD version = 0;
  bool removed = false;      // LINE_REMOVE or PHONE_REMOVE named it
};

struct AsyncCall {
  DRV_REQUESTID requestId = 0;
  LONG result = 0;
  bool Pending() const { return result == static_cast<LONG>(requestId); }
};

class Host {
 public:
  explicit Host(HostOptions options = {});
  // Shuts down and unloads a provider that is still there.
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Loads the module and resolves its exports; false (with a note) when it
  // cannot be loaded or lacks an export the start needs.
  bool Load(const std::string& path);
  bool Loaded() const;
  bool HasExport(std::string_view name) const;

  // The start sequence: negotiation with INITIALIZE_NEGOTIATION,
  // TSPI_providerEnumDevices, TSPI_providerInit with the id bases and the
  // completion procedure, then a negotiation for every enumerated line and phone.
  InitResult Init();
  // TSPI_providerShutdown after the host's service thread has stopped; from
  // its return on, any callback is a breach, and so is a pending request not
  // yet completed. 0 when there is nothing to shut down.
  LONG Shutdown();
  // Shuts down when needed, unloads, and checks that every thread the
  // provider started has ended and the module is gone. False when nothing was loaded.
  bool Unload();

  // Provider-level exports, called on the calling thread.
  LONG NegotiateLineVersion(DWORD deviceId, DWORD* version);
  LONG NegotiatePhoneVersion(DWORD deviceId, DWORD* version);
  LONG GetExtensionID(DWORD deviceId, DWORD tspiVersion, LINEEXTENSIONID* id);
  LONG GenericDialogData(void* params, DWORD size, DWORD objectType = TUISPIDLL_OBJECT_PROVIDERID);
  LONG UIIdentify(std::u16string* name);
  LONG Install();
  LONG Remove();
  LONG Config();

  // Any export, as a journaled call named exportName. A missing export gives
  // LINEERR_OPERATIONUNAVAIL (PHONEERR_OPERATIONUNAVAIL for a phone export).
  LONG CallSync(const char* exportName, const std::function<LONG(const TspiTable&)>& call);
  // An asynchronous export: call gets a fresh request id; the result is
  // checked against the rules, and so is every completion of the id.
  AsyncCall CallAsync(const char* exportName, const std::function<LONG(const TspiTable&, DRV_REQUESTID)>& call);
  std::optional<LONG> WaitForCompletion(DRV_REQUESTID id, std::chrono::milliseconds timeout);

  // The first journal entry at or after fromSeq that matches, waiting up to timeout.
  std::optional<JournalEntry> WaitFor(const EventMatch& match, std::chrono::milliseconds timeout,
                                      uint64_t fromSeq = 0);
  Journal& GetJournal();
  std::vector<JournalEntry> Entries() const;
  std::vector<JournalEntry> Breaches() const;

  std::vector<HostDevice> Lines() const;
  std::vector<HostDevice> Phones() const;
  DWORD NegotiatedVersion() const;
  const HostOptions& Options() const;
  // The event procedures for TSPI_lineOpen and TSPI_phoneOpen.
  LINEEVENT LineEventProcedure() const;
  PHONEEVENT PhoneEventProcedure() const;

  // Counts the threads running now as not the provider's (for a test that
  // starts helpers of its own while a provider is loaded).
  static void IgnoreCurrentThreads();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace halvo::tapi
