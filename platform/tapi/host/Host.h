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
//
// Lines and calls: the host opens lines with its line event procedure and a
// handle of its own, answers LINE_NEWCALL with a call handle written through
// the event's dwParam2 (or refuses the next N when told to, leaving it null),
// and offers every call request as a typed member. A call is named by its
// CallId, which is also the htCall the provider was given. As the service
// does, a typed member refuses a call or line the host does not hold (without
// calling the provider), closes a line's calls before the line, answers a
// LINE_CLOSE with TSPI_lineClose from its service thread, and closes every
// open line before the provider shuts down; CallSync and CallAsync reach
// the provider with any handle.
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
#include "platform/tapi/host/LineCallTable.h"
#include "platform/tapi/host/PhoneTable.h"

struct LINEEXTENSIONID;
struct LINECALLPARAMS;
struct VARSTRING;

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
  // The most journal entries kept (0: all). A service that runs for months
  // bounds it; breaches are kept apart (see Journal::SetCapacity).
  size_t journalCapacity = 0;
  // The most finished lines, calls and requests kept (0: all): closed lines
  // and calls and completed requests beyond it are forgotten, oldest first,
  // while events and completions naming them are still breaches.
  size_t finishedKept = 0;
};

// How much the host keeps about the run now.
struct HostRecordSizes {
  size_t lines = 0;
  size_t calls = 0;
  size_t requests = 0;
  size_t journalEntries = 0;
};

struct InitResult {
  LONG result = 0;           // 0, or the first failure
  std::string failedExport;  // the export that failed; empty on success
  DWORD version = 0;         // negotiated with INITIALIZE_NEGOTIATION
  DWORD numLines = 0;
  DWORD numPhones = 0;
  DWORD tspiOptions = 0;     // what the provider wrote through lpdwTSPIOptions
};

// Laid out without padding holes (24 bytes): a start-up lists tens of
// thousands, and every page the lists grow into is a fault.
struct HostDevice {
  DWORD deviceId = 0;
  LONG versionResult = 0;    // result of its version negotiation
  DWORD version = 0;
  bool announced = false;    // came through LINE_CREATE or PHONE_CREATE
  bool removed = false;      // LINE_REMOVE or PHONE_REMOVE named it
  DWORD_PTR tempId = 0;      // the provider's id from its create message; 0 when enumerated
};
static_assert(sizeof(HostDevice) == 24);

struct AsyncCall {
  DRV_REQUESTID requestId = 0;
  LONG result = 0;
  CallId call = 0;         // a request that creates a call: the new call (the conference call of a set-up)
  CallId consultCall = 0;  // a set-up of a conference: its consultation call
  bool Pending() const { return requestId != 0 && result == static_cast<LONG>(requestId); }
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

  // ---- lines ----
  // TSPI_lineOpen with the version negotiated for the device (the start's
  // version for a device the host did not number). 0 at once, without a call,
  // when the line is open already.
  LONG OpenLine(DWORD deviceId);
  // Closes the line's live calls, then TSPI_lineClose.
  LONG CloseLine(DWORD deviceId);
  // The device's line while it is open (or being opened or closed).
  std::optional<HostLine> Line(DWORD deviceId) const;
  std::vector<HostLine> LinesOpened() const;  // every line open ever tried (and kept), in order
  LONG SetStatusMessages(DWORD deviceId, DWORD lineStates, DWORD addressStates);
  LONG SetDefaultMediaDetection(DWORD deviceId, DWORD mediaModes);
  LONG GetNumAddressIDs(DWORD deviceId, DWORD* count);
  // Variable-size structures come back as the bytes of a buffer of size bytes
  // (dwTotalSize); a provider writing past it or with contradicting sizes is a breach.
  LONG GetLineDevStatus(DWORD deviceId, std::vector<uint8_t>* bytes, DWORD size = 4096);
  // LINEDEVCAPS and LINEADDRESSCAPS of a numbered device (no open needed), at
  // its negotiated version and the extension version agreed last.
  LONG GetLineDevCaps(DWORD deviceId, std::vector<uint8_t>* bytes, DWORD size = 4096);
  LONG GetAddressCaps(DWORD deviceId, DWORD addressId, std::vector<uint8_t>* bytes, DWORD size = 4096);
  // TSPI_lineNegotiateExtVersion over [low, high]; on success the version
  // agreed is the one later capability requests for the device name.
  LONG NegotiateExtVersion(DWORD deviceId, DWORD lowVersion, DWORD highVersion, DWORD* extVersion);
  LONG GetAddressStatus(DWORD deviceId, DWORD addressId, std::vector<uint8_t>* bytes, DWORD size = 4096);
  // Requests that create calls: params, when given, is a LINECALLPARAMS of dwTotalSize bytes.
  AsyncCall MakeCall(DWORD deviceId, std::u16string_view destination, const LINECALLPARAMS* params = nullptr,
                     DWORD countryCode = 0);
  AsyncCall Unpark(DWORD deviceId, DWORD addressId, std::u16string_view destination);
  // call 0 sets up a conference without an existing call.
  AsyncCall SetupConference(CallId call, DWORD deviceId, DWORD numParties, const LINECALLPARAMS* params = nullptr);
  AsyncCall SetupTransfer(CallId call, const LINECALLPARAMS* params = nullptr);
  AsyncCall PrepareAddToConference(CallId conference, const LINECALLPARAMS* params = nullptr);
  // In conference mode the result's call is the new conference call.
  AsyncCall CompleteTransfer(CallId call, CallId consultCall, DWORD transferMode);

  // ---- calls ----
  AsyncCall Answer(CallId call, std::string_view userUserInfo = {});
  AsyncCall Accept(CallId call, std::string_view userUserInfo = {});
  AsyncCall Dial(CallId call, std::u16string_view digits, DWORD countryCode = 0);
  AsyncCall Hold(CallId call);
  AsyncCall Unhold(CallId call);
  AsyncCall Drop(CallId call, std::string_view userUserInfo = {});
  AsyncCall Redirect(CallId call, std::u16string_view destination, DWORD countryCode = 0);
  AsyncCall BlindTransfer(CallId call, std::u16string_view destination, DWORD countryCode = 0);
  AsyncCall AddToConference(CallId conference, CallId consultCall);
  AsyncCall RemoveFromConference(CallId call);
  AsyncCall Park(CallId call, DWORD parkMode, std::u16string_view directedAddress, VARSTRING* nonDirectedAddress);
  AsyncCall SetCallData(CallId call, const void* data, DWORD size);
  // TSPI_lineCloseCall: the call is closed once it returns, whatever it returns.
  LONG CloseCall(CallId call);
  LONG GetCallStatus(CallId call, std::vector<uint8_t>* bytes, DWORD size = 56 + 256);
  LONG GetCallInfo(CallId call, std::vector<uint8_t>* bytes, DWORD size = 324 + 2048);
  LONG GetCallAddressID(CallId call, DWORD* addressId);
  LONG GenerateDigits(CallId call, DWORD digitMode, std::u16string_view digits, DWORD duration = 0);
  LONG MonitorDigits(CallId call, DWORD digitModes);
  std::optional<HostCall> Call(CallId call) const;
  std::vector<HostCall> Calls() const;
  HostRecordSizes RecordSizes() const;
  // The next count LINE_NEWCALL events are answered with no handle (the
  // provider is to offer them again); adds to what is left of an earlier count.
  void RefuseNewCalls(unsigned count);
  unsigned NewCallsToRefuse() const;

  // ---- phones ----
  // As for lines: TSPI_phoneOpen with the host's phone event procedure and a
  // handle of its own; a PHONE_CLOSE is answered with TSPI_phoneClose from the
  // service thread, and every open phone is closed before the provider shuts
  // down. A member for a phone the host does not hold open is refused
  // (PHONEERR_INVALPHONEHANDLE) without calling the provider.
  LONG OpenPhone(DWORD deviceId);
  LONG ClosePhone(DWORD deviceId);
  std::optional<HostPhone> Phone(DWORD deviceId) const;  // while open (or being opened or closed)
  std::vector<HostPhone> PhonesOpened() const;           // every phone open ever tried, in order
  // PHONECAPS of a numbered device (no open needed), PHONESTATUS and the
  // display (a VARSTRING) of an open phone, as bytes as for lines.
  LONG GetPhoneDevCaps(DWORD deviceId, std::vector<uint8_t>* bytes, DWORD size = 180 + 1024);
  LONG GetPhoneStatus(DWORD deviceId, std::vector<uint8_t>* bytes, DWORD size = 104 + 1024);
  LONG GetDisplay(DWORD deviceId, std::vector<uint8_t>* bytes, DWORD size = 24 + 512);
  AsyncCall SetDisplay(DWORD deviceId, DWORD row, DWORD column, std::u16string_view text);
  LONG GetLamp(DWORD deviceId, DWORD buttonLampId, DWORD* lampMode);
  AsyncCall SetLamp(DWORD deviceId, DWORD buttonLampId, DWORD lampMode);
  LONG GetRing(DWORD deviceId, DWORD* ringMode, DWORD* volume);
  AsyncCall PhoneDevSpecific(DWORD deviceId, void* params, DWORD size);
  LONG SetPhoneStatusMessages(DWORD deviceId, DWORD phoneStates, DWORD buttonModes, DWORD buttonStates);
  // The journal entries about one phone device.
  std::vector<JournalEntry> PhoneJournal(DWORD deviceId) const;

  // The journal entries about one line device or one call.
  std::vector<JournalEntry> LineJournal(DWORD deviceId) const;
  std::vector<JournalEntry> CallJournal(CallId call) const;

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
