#include "platform/tapi/host/Host.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/module/Module.h"
#include "platform/tapi/CallStructs.h"
#include "platform/tapi/LineErr.h"
#include "platform/tapi/LineModes.h"
#include "platform/tapi/LineStates.h"
#include "platform/tapi/Messages.h"
#include "platform/tapi/Names.h"
#include "platform/tapi/PhoneErr.h"
#include "platform/tapi/PhoneModes.h"
#include "platform/tapi/PhoneStructs.h"
#include "platform/tapi/VarStruct.h"
#include "platform/tapi/host/CallbackSlots.h"
#include "platform/tapi/host/ExportTable.h"
#include "platform/tapi/host/RequestLedger.h"
#include "platform/tapi/host/ServiceThread.h"
#include "platform/tapi/host/ThreadCensus.h"

namespace halvo::tapi {

EventMatch EventMatch::LineCreated() { return EventMatch::Of(EntryKind::Device, LINE_CREATE, std::nullopt); }
EventMatch EventMatch::PhoneCreated() { return EventMatch::Of(EntryKind::Device, PHONE_CREATE, std::nullopt); }

EventMatch EventMatch::CallState(uint32_t call, DWORD state) {
  EventMatch m = CallMessage(call, LINE_CALLSTATE);
  m.param1 = state;
  return m;
}

namespace {

// The export a thread is inside while the host calls it, so that a callback
// made from within an export is journaled as such.
thread_local const char* currentExport = nullptr;

class ExportScope {
 public:
  explicit ExportScope(const char* name) : previous_(currentExport) { currentExport = name; }
  ~ExportScope() { currentExport = previous_; }
  ExportScope(const ExportScope&) = delete;
  ExportScope& operator=(const ExportScope&) = delete;

 private:
  const char* previous_;
};

// Bytes after a structure the host hands out, which the provider must leave alone.
constexpr size_t kGuardBytes = 32;
constexpr uint8_t kGuardByte = 0xA5;

std::u16string Text(std::u16string_view text) { return std::u16string(text); }

bool IsPhoneExport(std::string_view name) {
  return name.substr(0, 10) == "TSPI_phone" || name == "TSPI_providerCreatePhoneDevice";
}

// Threads and modules of every host in the process. Threads are counted from
// the moment the first provider is loaded; they are checked when the last one
// is unloaded, since a thread cannot be told apart by the module it runs.
struct ProcessLoads {
  std::mutex mutex;
  int loaded = 0;
  std::set<CensusThread> baseline;
  std::multiset<std::string> paths;
};

ProcessLoads& Loads() {
  static ProcessLoads loads;
  return loads;
}

}  // namespace

class Host::Impl final : public CallbackSink {
 public:
  explicit Impl(HostOptions options) : options_(options) {
    journal_.SetCapacity(options_.journalCapacity);
    table_.SetFinishedLimit(options_.finishedKept);
    ledger_.SetFinishedLimit(options_.finishedKept);
    slot_ = ClaimCallbackSlot(this);
  }

  ~Impl() { ReleaseCallbackSlot(slot_); }

  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // ---- loading ----

  bool Load(const std::string& path) {
    if (module_ != nullptr) return Note("a provider is loaded already"), false;
    if (slot_ < 0) return Note("no callback slot left for another host"), false;
    {
      ProcessLoads& loads = Loads();
      std::lock_guard lock(loads.mutex);
      if (loads.loaded++ == 0) {
        // Some runtimes (the thread sanitizer's) start a helper thread of their
        // own at the first thread creation; let that happen before the count.
        std::thread([] {}).join();
        loads.baseline = ProcessThreads();
      }
      loads.paths.insert(path);
    }
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
      const char* why = dlerror();
      Note("cannot load " + path + ": " + (why ? why : "unknown error"));
      ForgetLoad(path);
      return false;
    }
    exports_ = TspiTable{};
    missing_.clear();
    for (std::string& name : ResolveExports(module, &exports_)) missing_.insert(std::move(name));
    if (!HasStartExports(exports_)) {
      Note("cannot start " + path + ": it lacks an export the start sequence needs");
      FreeLibrary(module);
      ForgetLoad(path);
      return false;
    }
    module_ = module;
    path_ = path;
    // The service runs before its providers start, and goes after they unload.
    service_.Launch();
    Note("loaded " + path + " (" + std::to_string(kTspiExportCount - static_cast<int>(missing_.size())) +
         " exports)");
    return true;
  }

  bool Loaded() const { return module_ != nullptr; }

  bool HasExport(std::string_view name) const {
    return module_ != nullptr && missing_.count(std::string(name)) == 0 && name.substr(0, 5) == "TSPI_";
  }

  // ---- the start and the end ----

  InitResult Init() {
    InitResult out;
    if (module_ == nullptr) {
      out.result = LINEERR_OPERATIONFAILED;
      out.failedExport = "(not loaded)";
      return out;
    }
    {
      std::lock_guard lock(mutex_);
      started_ = true;
      shutdownReturned_ = false;
      lines_.clear();
      phones_.clear();
      removedLines_.clear();
      removedPhones_.clear();
    }
    table_.Clear();
    phoneTable_.Clear();
    DWORD version = 0;
    out.result = CallSync("TSPI_lineNegotiateTSPIVersion", [&](const TspiTable& t) {
      return t.TSPI_lineNegotiateTSPIVersion(INITIALIZE_NEGOTIATION, options_.lowVersion, options_.highVersion,
                                             &version);
    });
    if (out.result != 0) return Failed(out, "TSPI_lineNegotiateTSPIVersion");
    CheckVersion("TSPI_lineNegotiateTSPIVersion", INITIALIZE_NEGOTIATION, version);
    out.version = version;
    {
      std::lock_guard lock(mutex_);
      version_ = version;
    }

    // Create messages may come as soon as the provider has the procedures.
    service_.Start();
    const SlotProcedures procedures = ProceduresOfSlot(slot_);
    DWORD numLines = 0, numPhones = 0;
    out.result = CallSync("TSPI_providerEnumDevices", [&](const TspiTable& t) {
      return t.TSPI_providerEnumDevices(options_.permanentProviderId, &numLines, &numPhones, ProviderHandle(),
                                        procedures.lineEvent, procedures.phoneEvent);
    });
    if (out.result != 0) return Failed(out, "TSPI_providerEnumDevices");
    out.numLines = numLines;
    out.numPhones = numPhones;
    {
      std::lock_guard lock(mutex_);
      nextLineId_ = options_.lineDeviceIdBase + numLines;
      nextPhoneId_ = options_.phoneDeviceIdBase + numPhones;
    }

    DWORD tspiOptions = 0;
    out.result = CallSync("TSPI_providerInit", [&](const TspiTable& t) {
      return t.TSPI_providerInit(version, options_.permanentProviderId, options_.lineDeviceIdBase,
                                 options_.phoneDeviceIdBase, numLines, numPhones, procedures.completion, &tspiOptions);
    });
    out.tspiOptions = tspiOptions;
    if (out.result != 0) return Failed(out, "TSPI_providerInit");

    {
      // The whole enumeration at once: growing by doubling would copy the
      // list and touch fresh pages several times over on a large start-up.
      std::lock_guard lock(mutex_);
      lines_.reserve(lines_.size() + numLines);
      phones_.reserve(phones_.size() + numPhones);
    }
    for (DWORD i = 0; i < numLines; ++i) AddDevice(/*phone=*/false, options_.lineDeviceIdBase + i, 0);
    for (DWORD i = 0; i < numPhones; ++i) AddDevice(/*phone=*/true, options_.phoneDeviceIdBase + i, 0);
    return out;
  }

  LONG Shutdown() {
    if (module_ == nullptr) return 0;
    bool started;
    DWORD version;
    {
      std::lock_guard lock(mutex_);
      started = started_;
      version = version_;
    }
    if (!started) return 0;
    // No device is created while, or after, the provider shuts down.
    if (size_t dropped = service_.Stop()) {
      Note(std::to_string(dropped) + " create message(s) not acted on: the provider is shutting down");
    }
    // The service closes every line (and its calls) before the provider goes.
    for (const HostLine& line : table_.Lines()) {
      if (line.phase == LinePhase::Open) CloseLine(line.deviceId);
    }
    for (const HostPhone& phone : phoneTable_.Phones()) {
      if (phone.phase == LinePhase::Open) ClosePhone(phone.deviceId);
    }
    const LONG result = CallSync("TSPI_providerShutdown", [&](const TspiTable& t) {
      return t.TSPI_providerShutdown(version, options_.permanentProviderId);
    });
    {
      std::lock_guard lock(mutex_);
      started_ = false;
      shutdownReturned_ = true;
    }
    for (const Finding& f : ledger_.Outstanding()) Breach(f.kind, f.text);
    return result;
  }

  bool Unload() {
    if (module_ == nullptr) return false;
    Shutdown();
    service_.End();
    FreeLibrary(module_);
    module_ = nullptr;
    exports_ = TspiTable{};
    Note("unloaded " + path_);
    CheckLeftovers();
    return true;
  }

  // ---- calls ----

  LONG CallSync(const char* exportName, const std::function<LONG(const TspiTable&)>& call,
               EventSubject subject = {}) {
    return Invoke(exportName, 0, subject, [&] { return call(exports_); });
  }

  AsyncCall CallAsync(const char* exportName, const std::function<LONG(const TspiTable&, DRV_REQUESTID)>& call,
                      EventSubject subject = {}) {
    AsyncCall out;
    out.requestId = ledger_.Begin(exportName, subject.deviceId, subject.phoneDevice);
    out.result = Invoke(exportName, out.requestId, subject, [&] { return call(exports_, out.requestId); });
    return out;
  }

  // ---- lines ----

  LONG OpenLine(DWORD deviceId) {
    if (table_.LineOfDevice(deviceId)) {
      Note("line device " + std::to_string(deviceId) + " is open already");
      return 0;
    }
    DWORD version = Version();
    {
      std::lock_guard lock(mutex_);
      for (const HostDevice& d : lines_) {
        if (d.deviceId == deviceId && d.versionResult == 0) version = d.version;
      }
    }
    const HTAPILINE htLine = table_.BeginOpen(deviceId, version);
    HDRVLINE hdLine = nullptr;
    const LINEEVENT procedure = ProceduresOfSlot(slot_).lineEvent;
    // Each table change below is made before the call shows in the journal,
    // so that whoever waits for the call sees its effect.
    // (A provider without the export leaves the change to after the call.)
    bool ran = false;
    const LONG r = CallSync(
        "TSPI_lineOpen",
        [&](const TspiTable& t) {
          ran = true;
          const LONG result = t.TSPI_lineOpen(deviceId, htLine, &hdLine, version, procedure);
          table_.EndOpen(htLine, result, hdLine);
          return result;
        },
        {deviceId, 0});
    if (!ran) table_.EndOpen(htLine, r, nullptr);
    return r;
  }

  // closeCalls false: the provider asked for the close (LINE_CLOSE), and
  // takes its calls with the line.
  LONG CloseLine(DWORD deviceId, bool closeCalls = true) {
    if (closeCalls) {
      for (CallId call : table_.LiveCalls(deviceId)) CloseCall(call);
    } else if (size_t n = table_.ForgetCalls(deviceId)) {
      Note(std::to_string(n) + " call(s) of line device " + std::to_string(deviceId) + " end with the line");
    }
    HostLine line;
    if (!table_.BeginClose(deviceId, &line)) return Refused("TSPI_lineClose", deviceId, 0);
    bool ran = false;
    const LONG r = CallSync(
        "TSPI_lineClose",
        [&](const TspiTable& t) {
          ran = true;
          const LONG result = t.TSPI_lineClose(line.hdLine);
          table_.EndClose(line.htLine);
          return result;
        },
        {deviceId, 0});
    if (!ran) table_.EndClose(line.htLine);
    // The provider ends what the line (or its calls) had pending before its close returns.
    if (ran && r == 0) {
      for (const Finding& f : ledger_.PendingAtClose(false, deviceId)) Breach(f.kind, f.text, {deviceId, 0});
    }
    return r;
  }

  // The driver handle of an open line, or nothing (with a note) when the host holds none.
  std::optional<HostLine> OpenLineOf(const char* exportName, DWORD deviceId) {
    auto line = table_.LineOfDevice(deviceId);
    if (line && line->phase == LinePhase::Open) return line;
    Refused(exportName, deviceId, 0);
    return std::nullopt;
  }

  template <class Fn>
  LONG OnLine(const char* exportName, DWORD deviceId, Fn fn) {
    auto line = OpenLineOf(exportName, deviceId);
    if (!line) return LINEERR_INVALLINEHANDLE;
    return CallSync(exportName, [&](const TspiTable& t) { return fn(t, line->hdLine); }, {deviceId, 0});
  }

  // A variable-size structure of size bytes, filled by fill; checked for
  // writes past its end and for sizes that contradict each other.
  LONG Fill(const char* exportName, EventSubject subject, DWORD size, std::vector<uint8_t>* bytes,
            const std::function<LONG(const TspiTable&, void*)>& fill) {
    size = std::max<DWORD>(size, sizeof(VARSTRUCTHEADER));
    std::vector<uint8_t> buffer(size + kGuardBytes, 0);
    std::fill(buffer.begin() + size, buffer.end(), kGuardByte);
    std::memcpy(buffer.data(), &size, sizeof size);
    const LONG r = CallSync(exportName, [&](const TspiTable& t) { return fill(t, buffer.data()); }, subject);
    VARSTRUCTHEADER head;
    std::memcpy(&head, buffer.data(), sizeof head);
    std::string wrong;
    if (std::any_of(buffer.begin() + size, buffer.end(), [](uint8_t b) { return b != kGuardByte; })) {
      wrong = "wrote past the " + std::to_string(size) + " bytes it was given";
    } else if (r == 0 && head.dwTotalSize != size) {
      wrong = "changed dwTotalSize to " + std::to_string(head.dwTotalSize);
    } else if (r == 0 && head.dwUsedSize > size) {
      wrong = "reports dwUsedSize " + std::to_string(head.dwUsedSize) + " of " + std::to_string(size);
    } else if (r == 0 && head.dwNeededSize < head.dwUsedSize) {
      wrong = "reports dwNeededSize " + std::to_string(head.dwNeededSize) + " below dwUsedSize " +
              std::to_string(head.dwUsedSize);
    }
    if (!wrong.empty()) Breach(BreachKind::StructureMisfilled, std::string(exportName) + " " + wrong, subject);
    if (bytes) bytes->assign(buffer.begin(), buffer.begin() + size);
    return r;
  }

  std::optional<HostLine> LineForFill(const char* exportName, DWORD deviceId) { return OpenLineOf(exportName, deviceId); }

  // A request that creates one call on a line: the call gets its handle before
  // the provider sees the request.
  template <class Fn>
  AsyncCall Create(const char* exportName, const HostLine& line, Fn fn) {
    const HostCall call = table_.BeginCall(line.deviceId, line.htLine);
    HDRVCALL hdCall = nullptr;
    Finding f;
    bool ran = false;
    AsyncCall out = CallAsync(
        exportName,
        [&](const TspiTable& t, DRV_REQUESTID id) {
          ran = true;
          table_.SetCreatingRequest(call.id, id);
          const LONG r = fn(t, id, reinterpret_cast<HTAPICALL>(static_cast<uintptr_t>(call.id)), &hdCall);
          f = table_.EndCall(call.id, r, hdCall);
          return r;
        },
        {line.deviceId, call.id});
    if (!ran) table_.EndCall(call.id, out.result, nullptr);
    if (f.kind != BreachKind::None) Breach(f.kind, f.text, {line.deviceId, call.id});
    if (out.Pending()) out.call = call.id;
    return out;
  }

  AsyncCall MakeCall(DWORD deviceId, std::u16string_view destination, const LINECALLPARAMS* params,
                     DWORD countryCode) {
    auto line = OpenLineOf("TSPI_lineMakeCall", deviceId);
    if (!line) return AsyncCall{0, LINEERR_INVALLINEHANDLE};
    const std::u16string dest = Text(destination);
    return Create("TSPI_lineMakeCall", *line,
                  [&](const TspiTable& t, DRV_REQUESTID id, HTAPICALL htCall, HDRVCALL* hdCall) {
                    return t.TSPI_lineMakeCall(id, line->hdLine, htCall, hdCall, dest.c_str(), countryCode,
                                               const_cast<LINECALLPARAMS*>(params));
                  });
  }

  AsyncCall Unpark(DWORD deviceId, DWORD addressId, std::u16string_view destination) {
    auto line = OpenLineOf("TSPI_lineUnpark", deviceId);
    if (!line) return AsyncCall{0, LINEERR_INVALLINEHANDLE};
    const std::u16string dest = Text(destination);
    return Create("TSPI_lineUnpark", *line,
                  [&](const TspiTable& t, DRV_REQUESTID id, HTAPICALL htCall, HDRVCALL* hdCall) {
                    return t.TSPI_lineUnpark(id, line->hdLine, addressId, htCall, hdCall, dest.c_str());
                  });
  }

  // ---- calls ----

  std::optional<HostCall> LiveCall(const char* exportName, CallId id) {
    auto call = table_.Call(id);
    if (call && call->phase == CallPhase::Live) return call;
    Refused(exportName, call ? call->deviceId : kNoDevice, id);
    return std::nullopt;
  }

  template <class Fn>
  AsyncCall OnCallAsync(const char* exportName, CallId id, Fn fn) {
    auto call = LiveCall(exportName, id);
    if (!call) return AsyncCall{0, LINEERR_INVALCALLHANDLE};
    return CallAsync(exportName, [&](const TspiTable& t, DRV_REQUESTID r) { return fn(t, r, call->hdCall); },
                     {call->deviceId, id});
  }

  template <class Fn>
  LONG OnCallSync(const char* exportName, CallId id, Fn fn) {
    auto call = LiveCall(exportName, id);
    if (!call) return LINEERR_INVALCALLHANDLE;
    return CallSync(exportName, [&](const TspiTable& t) { return fn(t, call->hdCall); }, {call->deviceId, id});
  }

  // A request on a call that creates another call on the same line.
  template <class Fn>
  AsyncCall CreateFromCall(const char* exportName, CallId id, Fn fn) {
    auto call = LiveCall(exportName, id);
    if (!call) return AsyncCall{0, LINEERR_INVALCALLHANDLE};
    HostLine line;
    line.deviceId = call->deviceId;
    line.htLine = call->htLine;
    return Create(exportName, line, [&](const TspiTable& t, DRV_REQUESTID r, HTAPICALL htNew, HDRVCALL* hdNew) {
      return fn(t, r, call->hdCall, htNew, hdNew);
    });
  }

  AsyncCall SetupConference(CallId id, DWORD deviceId, DWORD numParties, const LINECALLPARAMS* params) {
    const char* name = "TSPI_lineSetupConference";
    std::optional<HostCall> existing;
    if (id != 0 && !(existing = LiveCall(name, id))) return AsyncCall{0, LINEERR_INVALCALLHANDLE};
    auto line = OpenLineOf(name, existing ? existing->deviceId : deviceId);
    if (!line) return AsyncCall{0, LINEERR_INVALLINEHANDLE};
    const HostCall conference = table_.BeginCall(line->deviceId, line->htLine);
    const HostCall consult = table_.BeginCall(line->deviceId, line->htLine);
    HDRVCALL hdConference = nullptr, hdConsult = nullptr;
    Finding found[2];
    bool ran = false;
    AsyncCall out = CallAsync(
        name,
        [&](const TspiTable& t, DRV_REQUESTID id) {
          ran = true;
          table_.SetCreatingRequest(conference.id, id);
          table_.SetCreatingRequest(consult.id, id);
          const LONG r = t.TSPI_lineSetupConference(
              id, existing ? existing->hdCall : nullptr, line->hdLine,
              reinterpret_cast<HTAPICALL>(static_cast<uintptr_t>(conference.id)), &hdConference,
              reinterpret_cast<HTAPICALL>(static_cast<uintptr_t>(consult.id)), &hdConsult, numParties,
              const_cast<LINECALLPARAMS*>(params));
          found[0] = table_.EndCall(conference.id, r, hdConference);
          found[1] = table_.EndCall(consult.id, r, hdConsult);
          return r;
        },
        {line->deviceId, existing ? id : conference.id});
    const CallId created[2] = {conference.id, consult.id};
    if (!ran) {
      for (CallId c : created) table_.EndCall(c, out.result, nullptr);
    }
    for (int i = 0; i < 2; ++i) {
      if (found[i].kind != BreachKind::None) Breach(found[i].kind, found[i].text, {line->deviceId, created[i]});
    }
    if (out.Pending()) {
      out.call = conference.id;
      out.consultCall = consult.id;
    }
    return out;
  }

  AsyncCall CompleteTransfer(CallId id, CallId consultId, DWORD mode) {
    const char* name = "TSPI_lineCompleteTransfer";
    auto consult = LiveCall(name, consultId);
    if (!consult) return AsyncCall{0, LINEERR_INVALCONSULTCALLHANDLE};
    if (mode != LINETRANSFERMODE_CONFERENCE) {
      return OnCallAsync(name, id, [&](const TspiTable& t, DRV_REQUESTID r, HDRVCALL hd) {
        return t.TSPI_lineCompleteTransfer(r, hd, consult->hdCall, nullptr, nullptr, mode);
      });
    }
    return CreateFromCall(name, id,
                          [&](const TspiTable& t, DRV_REQUESTID r, HDRVCALL hd, HTAPICALL htConf, HDRVCALL* hdConf) {
                            return t.TSPI_lineCompleteTransfer(r, hd, consult->hdCall, htConf, hdConf, mode);
                          });
  }

  LONG CloseCall(CallId id) {
    HostCall call;
    if (!table_.BeginCloseCall(id, &call)) {
      auto known = table_.Call(id);
      return Refused("TSPI_lineCloseCall", known ? known->deviceId : kNoDevice, id), LINEERR_INVALCALLHANDLE;
    }
    bool ran = false;
    const LONG r = CallSync(
        "TSPI_lineCloseCall",
        [&](const TspiTable& t) {
          ran = true;
          const LONG result = t.TSPI_lineCloseCall(call.hdCall);
          table_.EndCloseCall(id);
          return result;
        },
        {call.deviceId, id});
    if (!ran) table_.EndCloseCall(id);
    return r;
  }

  // ---- phones ----

  LONG OpenPhone(DWORD deviceId) {
    if (phoneTable_.PhoneOfDevice(deviceId)) {
      Note("phone device " + std::to_string(deviceId) + " is open already");
      return 0;
    }
    DWORD version = Version();
    {
      std::lock_guard lock(mutex_);
      for (const HostDevice& d : phones_) {
        if (d.deviceId == deviceId && d.versionResult == 0) version = d.version;
      }
    }
    const HTAPIPHONE htPhone = phoneTable_.BeginOpen(deviceId, version);
    HDRVPHONE hdPhone = nullptr;
    const PHONEEVENT procedure = ProceduresOfSlot(slot_).phoneEvent;
    bool ran = false;
    EventSubject subject;
    subject.phoneDevice = deviceId;
    const LONG r = CallSync(
        "TSPI_phoneOpen",
        [&](const TspiTable& t) {
          ran = true;
          const LONG result = t.TSPI_phoneOpen(deviceId, htPhone, &hdPhone, version, procedure);
          phoneTable_.EndOpen(htPhone, result, hdPhone);
          return result;
        },
        subject);
    if (!ran) phoneTable_.EndOpen(htPhone, r, nullptr);
    return r;
  }

  LONG ClosePhone(DWORD deviceId) {
    HostPhone phone;
    if (!phoneTable_.BeginClose(deviceId, &phone)) return RefusedPhone("TSPI_phoneClose", deviceId);
    bool ran = false;
    const LONG r = CallSync(
        "TSPI_phoneClose",
        [&](const TspiTable& t) {
          ran = true;
          const LONG result = t.TSPI_phoneClose(phone.hdPhone);
          phoneTable_.EndClose(phone.htPhone);
          return result;
        },
        PhoneSubject(deviceId));
    if (!ran) phoneTable_.EndClose(phone.htPhone);
    // As for lines: nothing of the phone may be left pending once its close returned.
    if (ran && r == 0) {
      for (const Finding& f : ledger_.PendingAtClose(true, deviceId)) Breach(f.kind, f.text, PhoneSubject(deviceId));
    }
    return r;
  }

  static EventSubject PhoneSubject(DWORD deviceId) {
    EventSubject subject;
    subject.phoneDevice = deviceId;
    return subject;
  }

  LONG RefusedPhone(const char* exportName, DWORD deviceId) {
    JournalEntry e;
    e.kind = EntryKind::Note;
    e.phoneDevice = deviceId;
    e.text = std::string(exportName) + " not called: the host holds no open phone on device " + std::to_string(deviceId);
    journal_.Append(std::move(e));
    return PHONEERR_INVALPHONEHANDLE;
  }

  std::optional<HostPhone> OpenPhoneOf(const char* exportName, DWORD deviceId) {
    auto phone = phoneTable_.PhoneOfDevice(deviceId);
    if (phone && phone->phase == LinePhase::Open) return phone;
    RefusedPhone(exportName, deviceId);
    return std::nullopt;
  }

  template <class Fn>
  LONG OnPhone(const char* exportName, DWORD deviceId, Fn fn) {
    auto phone = OpenPhoneOf(exportName, deviceId);
    if (!phone) return PHONEERR_INVALPHONEHANDLE;
    return CallSync(exportName, [&](const TspiTable& t) { return fn(t, phone->hdPhone); }, PhoneSubject(deviceId));
  }

  template <class Fn>
  AsyncCall OnPhoneAsync(const char* exportName, DWORD deviceId, Fn fn) {
    auto phone = OpenPhoneOf(exportName, deviceId);
    if (!phone) return AsyncCall{0, PHONEERR_INVALPHONEHANDLE};
    return CallAsync(
        exportName, [&](const TspiTable& t, DRV_REQUESTID id) { return fn(t, id, phone->hdPhone); },
        PhoneSubject(deviceId));
  }

  void ClosePhoneOnRequest(DWORD deviceId) {
    if (!service_.Post([this, deviceId] { ClosePhone(deviceId); })) {
      Note("PHONE_CLOSE for phone device " + std::to_string(deviceId) + " not acted on: the host is not running the provider");
    }
  }

  const PhoneTable& PhoneTableOf() const { return phoneTable_; }

  LineCallTable& Table() { return table_; }
  const LineCallTable& Table() const { return table_; }

  void RefuseNewCalls(unsigned count) {
    std::lock_guard lock(mutex_);
    refuseNewCalls_ += count;
  }

  unsigned NewCallsToRefuse() const {
    std::lock_guard lock(mutex_);
    return refuseNewCalls_;
  }

  LONG Negotiate(bool phone, DWORD deviceId, DWORD* version) {
    // The line and phone negotiations take the same arguments.
    const char* name = phone ? "TSPI_phoneNegotiateTSPIVersion" : "TSPI_lineNegotiateTSPIVersion";
    DWORD v = 0;
    // The call reaches its arguments through one reference, which the
    // std::function holds without a heap block (every device is negotiated).
    struct Arguments {
      bool phone;
      DWORD deviceId, low, high;
      DWORD* version;
    } const a{phone, deviceId, options_.lowVersion, options_.highVersion, &v};
    const LONG r = CallSync(name, [&a](const TspiTable& t) {
      auto negotiate = a.phone ? t.TSPI_phoneNegotiateTSPIVersion : t.TSPI_lineNegotiateTSPIVersion;
      return negotiate(a.deviceId, a.low, a.high, a.version);
    });
    if (r == 0) CheckVersion(name, deviceId, v);
    if (version) *version = v;
    return r;
  }

  // ---- callbacks ----

  void OnCompletion(DRV_REQUESTID id, LONG result) override {
    // The ledger counts the completion before a waiter can see it, so a
    // shutdown that follows the wait finds the request completed.
    Finding f = ledger_.Complete(id, result);
    table_.Completed(id, result);
    JournalEntry e;
    e.kind = EntryKind::Completion;
    e.requestId = id;
    e.result = result;
    Record(std::move(e));
    if (f.kind != BreachKind::None) Breach(f.kind, f.text);
  }

  void OnLineEvent(HTAPILINE line, HTAPICALL call, DWORD message, DWORD_PTR p1, DWORD_PTR p2,
                   DWORD_PTR p3) override {
    JournalEntry e;
    e.kind = EntryKind::LineEvent;
    e.message = message;
    e.handle = reinterpret_cast<uintptr_t>(line);
    e.call = reinterpret_cast<uintptr_t>(call);
    e.param1 = p1;
    e.param2 = p2;
    e.param3 = p3;
    // What the host does about the event is done before a waiter can see it.
    Finding f;
    EventSubject subject;
    const uintptr_t htLine = reinterpret_cast<uintptr_t>(line);
    if (message == LINE_REMOVE) {
      Removed(/*phone=*/false, static_cast<DWORD>(p1));
      subject.deviceId = static_cast<DWORD>(p1);
    } else if (message == LINE_NEWCALL) {
      f = GiveCallHandle(htLine, p1, p2, &subject);
    } else if (message == LINE_CREATE || ShutdownReturned() ||
               (message == LINE_LINEDEVSTATE && htLine == 0 && (p1 & LINEDEVSTATE_REINIT) != 0)) {
      // Provider-wide messages name no line; after the shutdown the late
      // callback is the breach.
    } else {
      f = table_.Event(htLine, reinterpret_cast<uintptr_t>(call), message, p1, p2, p3, &subject);
    }
    e.lineDevice = subject.deviceId;
    e.callId = subject.call;
    Record(std::move(e));
    if (f.kind != BreachKind::None) Breach(f.kind, f.text, subject);
    if (message == LINE_CREATE) Announced(/*phone=*/false, p1, p2);
    if (message == LINE_CLOSE && f.kind == BreachKind::None) CloseOnRequest(subject.deviceId);
  }

  void OnPhoneEvent(HTAPIPHONE phone, DWORD message, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) override {
    JournalEntry e;
    e.kind = EntryKind::PhoneEvent;
    e.message = message;
    e.handle = reinterpret_cast<uintptr_t>(phone);
    e.param1 = p1;
    e.param2 = p2;
    e.param3 = p3;
    Finding f;
    EventSubject subject;
    if (message == PHONE_REMOVE) {
      Removed(/*phone=*/true, static_cast<DWORD>(p1));
      subject.phoneDevice = static_cast<DWORD>(p1);
    } else if (message != PHONE_CREATE && !ShutdownReturned() &&
               !(message == PHONE_STATE && phone == nullptr && (p1 & PHONESTATE_REINIT) != 0)) {
      // Provider-wide messages name no phone; after the shutdown the late
      // callback is the breach.
      f = phoneTable_.Event(reinterpret_cast<uintptr_t>(phone), message, &subject.phoneDevice);
    }
    e.phoneDevice = subject.phoneDevice;
    Record(std::move(e));
    if (f.kind != BreachKind::None) Breach(f.kind, f.text, subject);
    if (message == PHONE_CREATE) Announced(/*phone=*/true, p1, p2);
    if (message == PHONE_CLOSE && f.kind == BreachKind::None) ClosePhoneOnRequest(subject.phoneDevice);
  }

  // ---- queries ----

  Journal& GetJournal() { return journal_; }
  size_t LedgerSize() const { return ledger_.Size(); }

  std::vector<HostDevice> Devices(bool phone) const {
    std::lock_guard lock(mutex_);
    return phone ? phones_ : lines_;
  }

  DWORD Version() const {
    std::lock_guard lock(mutex_);
    return version_;
  }

  const HostOptions& Options() const { return options_; }
  int Slot() const { return slot_; }

  void Note(const std::string& text) {
    JournalEntry e;
    e.kind = EntryKind::Note;
    e.text = text;
    journal_.Append(std::move(e));
  }

 private:
  HPROVIDER ProviderHandle() const { return reinterpret_cast<HPROVIDER>(const_cast<Impl*>(this)); }

  bool ShutdownReturned() const {
    std::lock_guard lock(mutex_);
    return shutdownReturned_;
  }

  // A typed member the host does not pass on, as the service would not.
  LONG Refused(const char* exportName, DWORD deviceId, CallId call) {
    JournalEntry e;
    e.kind = EntryKind::Note;
    e.lineDevice = deviceId;
    e.callId = call;
    e.text = std::string(exportName) + " not called: the host holds no " +
             (call != 0 ? "live call " + std::to_string(call)
                        : "open line on device " + std::to_string(deviceId));
    journal_.Append(std::move(e));
    return call != 0 ? LINEERR_INVALCALLHANDLE : LINEERR_INVALLINEHANDLE;
  }

  template <class Fn>
  LONG Invoke(const char* exportName, DRV_REQUESTID requestId, EventSubject subject, Fn call) {
    LONG result;
    if (module_ == nullptr || missing_.count(exportName) != 0) {
      result = IsPhoneExport(exportName) ? PHONEERR_OPERATIONUNAVAIL : LINEERR_OPERATIONUNAVAIL;
      Note(std::string(exportName) + (module_ ? " is not exported by the provider" : " called with no provider loaded"));
    } else {
      ExportScope scope(exportName);
      result = call();
    }
    // The ledger learns the result before anyone can see the call in the journal.
    Finding f;
    if (requestId != 0) f = ledger_.End(requestId, result);
    JournalEntry e;
    e.kind = EntryKind::Call;
    e.exportName = exportName;
    e.requestId = requestId;
    e.result = result;
    e.lineDevice = subject.deviceId;
    e.callId = subject.call;
    e.phoneDevice = subject.phoneDevice;
    journal_.Append(std::move(e));
    if (f.kind != BreachKind::None) Breach(f.kind, f.text, subject);
    return result;
  }

  InitResult& Failed(InitResult& out, const char* exportName) {
    out.failedExport = exportName;
    Note(std::string("start sequence stopped: ") + exportName + " returned " + ResultText(out.result));
    return out;
  }

  // A callback entry: marks the export its thread is inside, and the breach of
  // any callback after the provider was shut down.
  void Record(JournalEntry e) {
    if (currentExport) e.exportName = currentExport;
    const char* what = e.kind == EntryKind::Completion ? "completion" : "event";
    journal_.Append(std::move(e));
    bool late;
    {
      std::lock_guard lock(mutex_);
      late = shutdownReturned_;
    }
    if (late) Breach(BreachKind::CallbackAfterShutdown, std::string(what) + " after TSPI_providerShutdown returned");
  }

  void Breach(BreachKind kind, const std::string& text, EventSubject subject = {}) {
    JournalEntry e;
    e.kind = EntryKind::Breach;
    e.breach = kind;
    e.text = text;
    e.lineDevice = subject.deviceId;
    e.callId = subject.call;
    e.phoneDevice = subject.phoneDevice;
    if (currentExport) e.exportName = currentExport;
    journal_.Append(std::move(e));
  }

  void CheckVersion(const char* exportName, DWORD deviceId, DWORD version) {
    if (version >= options_.lowVersion && version <= options_.highVersion) return;
    char text[160];
    std::snprintf(text, sizeof text, "%s for device 0x%08X gave version 0x%08X outside 0x%08X..0x%08X", exportName,
                  static_cast<unsigned>(deviceId), static_cast<unsigned>(version),
                  static_cast<unsigned>(options_.lowVersion), static_cast<unsigned>(options_.highVersion));
    Breach(BreachKind::VersionOutOfRange, text);
  }

  // A create message: the device is numbered and created on the service
  // thread, as the service does, never inside the provider's callback.
  void Announced(bool phone, DWORD_PTR providerHandle, DWORD_PTR tempId) {
    if (providerHandle != reinterpret_cast<DWORD_PTR>(ProviderHandle())) {
      char text[120];
      std::snprintf(text, sizeof text, "%s names provider handle 0x%llx, not this provider's",
                    phone ? "PHONE_CREATE" : "LINE_CREATE", static_cast<unsigned long long>(providerHandle));
      Breach(BreachKind::ForeignProvider, text);
      return;
    }
    if (!service_.Post([this, phone, tempId] { CreateDevice(phone, tempId); })) {
      Note(std::string(phone ? "PHONE_CREATE" : "LINE_CREATE") + " not acted on: the host is not running the provider");
    }
  }

  // LINE_CLOSE asks the service to close the line: it does so with
  // TSPI_lineClose from its own thread, never inside the provider's callback.
  void CloseOnRequest(DWORD deviceId) {
    if (!service_.Post([this, deviceId] { CloseLine(deviceId, /*closeCalls=*/false); })) {
      Note("LINE_CLOSE not acted on: the host is not running the provider");
    }
  }

  void CreateDevice(bool phone, DWORD_PTR tempId) {
    DWORD id;
    {
      std::lock_guard lock(mutex_);
      id = phone ? nextPhoneId_++ : nextLineId_++;
    }
    const LONG result = CallSync(phone ? "TSPI_providerCreatePhoneDevice" : "TSPI_providerCreateLineDevice",
                                 [&](const TspiTable& t) {
                                   auto create = phone ? t.TSPI_providerCreatePhoneDevice
                                                       : t.TSPI_providerCreateLineDevice;
                                   return create(tempId, id);
                                 });
    if (result == 0) AddDevice(phone, id, tempId);
    JournalEntry e;
    e.kind = EntryKind::Device;
    e.message = phone ? PHONE_CREATE : LINE_CREATE;
    e.deviceId = id;
    e.param2 = tempId;
    e.result = result;
    journal_.Append(std::move(e));
  }

  void AddDevice(bool phone, DWORD id, DWORD_PTR tempId) {
    HostDevice d;
    d.deviceId = id;
    d.tempId = tempId;
    d.announced = tempId != 0;
    d.versionResult = Negotiate(phone, id, &d.version);
    // Announced devices may be created while the enumerated ones are still
    // being negotiated: the list is kept in device id order.
    std::lock_guard lock(mutex_);
    d.removed = (phone ? removedPhones_ : removedLines_).count(id) != 0;
    // Ids mostly come in rising order: a binary search, and an append for
    // the common case, keep a start of many thousand devices linear.
    std::vector<HostDevice>& list = phone ? phones_ : lines_;
    if (list.empty() || list.back().deviceId <= id) {
      list.push_back(d);
      return;
    }
    auto at = std::upper_bound(list.begin(), list.end(), id,
                               [](DWORD value, const HostDevice& x) { return value < x.deviceId; });
    list.insert(at, d);
  }

  // A remove message may come before the host has listed the device it names.
  void Removed(bool phone, DWORD id) {
    std::lock_guard lock(mutex_);
    (phone ? removedPhones_ : removedLines_).insert(id);
    for (HostDevice& d : phone ? phones_ : lines_) {
      if (d.deviceId == id) d.removed = true;
    }
  }

  // LINE_NEWCALL: the service answers with its own handle for the call, or
  // with none when it refuses the call (told to, or the event is wrong).
  Finding GiveCallHandle(uintptr_t htLine, DWORD_PTR hdCall, DWORD_PTR slot, EventSubject* subject) {
    bool refuse;
    {
      std::lock_guard lock(mutex_);
      refuse = refuseNewCalls_ > 0;
    }
    Finding f;
    const CallId id = table_.NewCall(htLine, hdCall, slot, refuse, &f, subject);
    if (refuse && f.kind == BreachKind::None) {
      unsigned left;
      {
        std::lock_guard lock(mutex_);
        left = refuseNewCalls_ > 0 ? --refuseNewCalls_ : 0;
      }
      Note("LINE_NEWCALL refused as told (" + std::to_string(left) + " more to refuse)");
    }
    if (slot != 0) *reinterpret_cast<HTAPICALL*>(slot) = reinterpret_cast<HTAPICALL>(static_cast<uintptr_t>(id));
    return f;
  }

  void ForgetLoad(const std::string& path) {
    ProcessLoads& loads = Loads();
    std::lock_guard lock(loads.mutex);
    --loads.loaded;
    if (auto it = loads.paths.find(path); it != loads.paths.end()) loads.paths.erase(it);
  }

  // After the unload: the provider's threads must end, and with them the last
  // hold on its module.
  void CheckLeftovers() {
    std::set<CensusThread> baseline;
    bool last, pathStillHeld;
    {
      ProcessLoads& loads = Loads();
      std::lock_guard lock(loads.mutex);
      last = --loads.loaded == 0;
      loads.paths.erase(loads.paths.find(path_));
      pathStillHeld = loads.paths.count(path_) != 0;
      baseline = loads.baseline;
    }
    const auto deadline = std::chrono::steady_clock::now() + options_.threadExitGrace;
    auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
    if (last) {
      std::set<CensusThread> left;
      for (;;) {
        left = ThreadsNotIn(baseline, ProcessThreads());
        if (left.empty() || std::chrono::steady_clock::now() >= deadline) break;
        pause();
      }
      if (!left.empty()) {
        std::string text = std::to_string(left.size()) + " thread(s) still running after unload:";
        for (const CensusThread& t : left) text += " " + std::to_string(t.id) + " (" + ThreadName(t.id) + ")";
        Breach(BreachKind::ThreadsLeft, text);
      }
    } else {
      Note("thread check left to the last provider unloaded in this process");
    }
    if (!pathStillHeld) {
      bool loaded;
      while ((loaded = IsModuleLoaded(path_.c_str())) && std::chrono::steady_clock::now() < deadline) pause();
      if (loaded) Breach(BreachKind::ModuleStillLoaded, path_ + " is still mapped after unload");
    }
  }

  const HostOptions options_;
  int slot_ = -1;
  Journal journal_;
  RequestLedger ledger_;
  ServiceThread service_;

  // Set by Load and Unload on the caller's thread, read by calls made while loaded.
  HMODULE module_ = nullptr;
  std::string path_;
  TspiTable exports_;
  std::set<std::string, std::less<>> missing_;
  LineCallTable table_;
  PhoneTable phoneTable_;

  mutable std::mutex mutex_;
  bool started_ = false;
  bool shutdownReturned_ = false;
  DWORD version_ = 0;
  DWORD nextLineId_ = 0;
  DWORD nextPhoneId_ = 0;
  std::vector<HostDevice> lines_;
  std::vector<HostDevice> phones_;
  std::set<DWORD> removedLines_, removedPhones_;
  unsigned refuseNewCalls_ = 0;
  std::map<DWORD, DWORD> extVersions_;  // line device -> extension version negotiated last

 public:
  void SetExtVersion(DWORD deviceId, DWORD version) {
    std::lock_guard lock(mutex_);
    extVersions_[deviceId] = version;
  }
  DWORD ExtVersion(DWORD deviceId) const {
    std::lock_guard lock(mutex_);
    auto it = extVersions_.find(deviceId);
    return it == extVersions_.end() ? 0 : it->second;
  }
  // The version negotiated for the line device, else the start's.
  DWORD LineVersion(DWORD deviceId) const {
    std::lock_guard lock(mutex_);
    for (const HostDevice& d : lines_) {
      if (d.deviceId == deviceId && d.versionResult == 0) return d.version;
    }
    return version_;
  }
};

Host::Host(HostOptions options) : impl_(std::make_unique<Impl>(options)) {}

Host::~Host() { impl_->Unload(); }

bool Host::Load(const std::string& path) { return impl_->Load(path); }
bool Host::Loaded() const { return impl_->Loaded(); }
bool Host::HasExport(std::string_view name) const { return impl_->HasExport(name); }
InitResult Host::Init() { return impl_->Init(); }
LONG Host::Shutdown() { return impl_->Shutdown(); }
bool Host::Unload() { return impl_->Unload(); }

LONG Host::NegotiateLineVersion(DWORD deviceId, DWORD* version) { return impl_->Negotiate(false, deviceId, version); }
LONG Host::NegotiatePhoneVersion(DWORD deviceId, DWORD* version) { return impl_->Negotiate(true, deviceId, version); }

LONG Host::GetExtensionID(DWORD deviceId, DWORD tspiVersion, LINEEXTENSIONID* id) {
  return CallSync("TSPI_lineGetExtensionID",
                  [&](const TspiTable& t) { return t.TSPI_lineGetExtensionID(deviceId, tspiVersion, id); });
}

LONG Host::GenericDialogData(void* params, DWORD size, DWORD objectType) {
  return CallSync("TSPI_providerGenericDialogData", [&](const TspiTable& t) {
    return t.TSPI_providerGenericDialogData(impl_->Options().permanentProviderId, objectType, params, size);
  });
}

LONG Host::UIIdentify(std::u16string* name) {
  // The service hands over room for a path of 260 characters.
  WCHAR buffer[261] = {};
  const LONG r = CallSync("TSPI_providerUIIdentify", [&](const TspiTable& t) { return t.TSPI_providerUIIdentify(buffer); });
  buffer[260] = u'\0';
  if (name) *name = buffer;
  return r;
}

LONG Host::Install() {
  return CallSync("TSPI_providerInstall", [&](const TspiTable& t) {
    return t.TSPI_providerInstall(nullptr, impl_->Options().permanentProviderId);
  });
}

LONG Host::Remove() {
  return CallSync("TSPI_providerRemove", [&](const TspiTable& t) {
    return t.TSPI_providerRemove(nullptr, impl_->Options().permanentProviderId);
  });
}

LONG Host::Config() {
  return CallSync("TSPI_providerConfig", [&](const TspiTable& t) {
    return t.TSPI_providerConfig(nullptr, impl_->Options().permanentProviderId);
  });
}

LONG Host::CallSync(const char* exportName, const std::function<LONG(const TspiTable&)>& call) {
  return impl_->CallSync(exportName, call);
}

AsyncCall Host::CallAsync(const char* exportName,
                          const std::function<LONG(const TspiTable&, DRV_REQUESTID)>& call) {
  return impl_->CallAsync(exportName, call);
}

std::optional<LONG> Host::WaitForCompletion(DRV_REQUESTID id, std::chrono::milliseconds timeout) {
  auto e = WaitFor(EventMatch::Completion(id), timeout);
  if (!e) return std::nullopt;
  return e->result;
}

std::optional<JournalEntry> Host::WaitFor(const EventMatch& match, std::chrono::milliseconds timeout,
                                          uint64_t fromSeq) {
  return impl_->GetJournal().WaitFor([&](const JournalEntry& e) { return match.Matches(e); }, fromSeq, timeout);
}

Journal& Host::GetJournal() { return impl_->GetJournal(); }
std::vector<JournalEntry> Host::Entries() const { return impl_->GetJournal().Entries(); }
std::vector<JournalEntry> Host::Breaches() const { return impl_->GetJournal().Breaches(); }
std::vector<HostDevice> Host::Lines() const { return impl_->Devices(false); }
std::vector<HostDevice> Host::Phones() const { return impl_->Devices(true); }
DWORD Host::NegotiatedVersion() const { return impl_->Version(); }
const HostOptions& Host::Options() const { return impl_->Options(); }
LINEEVENT Host::LineEventProcedure() const { return ProceduresOfSlot(impl_->Slot()).lineEvent; }
PHONEEVENT Host::PhoneEventProcedure() const { return ProceduresOfSlot(impl_->Slot()).phoneEvent; }

LONG Host::OpenLine(DWORD deviceId) { return impl_->OpenLine(deviceId); }
LONG Host::CloseLine(DWORD deviceId) { return impl_->CloseLine(deviceId); }
std::optional<HostLine> Host::Line(DWORD deviceId) const { return impl_->Table().LineOfDevice(deviceId); }
std::vector<HostLine> Host::LinesOpened() const { return impl_->Table().Lines(); }

LONG Host::SetStatusMessages(DWORD deviceId, DWORD lineStates, DWORD addressStates) {
  return impl_->OnLine("TSPI_lineSetStatusMessages", deviceId, [&](const TspiTable& t, HDRVLINE hd) {
    return t.TSPI_lineSetStatusMessages(hd, lineStates, addressStates);
  });
}

LONG Host::SetDefaultMediaDetection(DWORD deviceId, DWORD mediaModes) {
  return impl_->OnLine("TSPI_lineSetDefaultMediaDetection", deviceId, [&](const TspiTable& t, HDRVLINE hd) {
    return t.TSPI_lineSetDefaultMediaDetection(hd, mediaModes);
  });
}

LONG Host::GetNumAddressIDs(DWORD deviceId, DWORD* count) {
  return impl_->OnLine("TSPI_lineGetNumAddressIDs", deviceId,
                       [&](const TspiTable& t, HDRVLINE hd) { return t.TSPI_lineGetNumAddressIDs(hd, count); });
}

LONG Host::NegotiateExtVersion(DWORD deviceId, DWORD lowVersion, DWORD highVersion, DWORD* extVersion) {
  DWORD ext = 0;
  const DWORD version = impl_->LineVersion(deviceId);
  EventSubject subject;
  subject.deviceId = deviceId;
  const LONG r = impl_->CallSync("TSPI_lineNegotiateExtVersion", [&](const TspiTable& t) {
    return t.TSPI_lineNegotiateExtVersion(deviceId, version, lowVersion, highVersion, &ext);
  }, subject);
  // As the service does: later capabilities are asked for at the version agreed.
  if (r == 0) impl_->SetExtVersion(deviceId, ext);
  if (extVersion) *extVersion = ext;
  return r;
}

LONG Host::GetLineDevCaps(DWORD deviceId, std::vector<uint8_t>* bytes, DWORD size) {
  const DWORD version = impl_->LineVersion(deviceId), ext = impl_->ExtVersion(deviceId);
  return impl_->Fill("TSPI_lineGetDevCaps", {deviceId, 0}, size, bytes, [&](const TspiTable& t, void* buffer) {
    return t.TSPI_lineGetDevCaps(deviceId, version, ext, static_cast<LINEDEVCAPS*>(buffer));
  });
}

LONG Host::GetAddressCaps(DWORD deviceId, DWORD addressId, std::vector<uint8_t>* bytes, DWORD size) {
  const DWORD version = impl_->LineVersion(deviceId), ext = impl_->ExtVersion(deviceId);
  return impl_->Fill("TSPI_lineGetAddressCaps", {deviceId, 0}, size, bytes, [&](const TspiTable& t, void* buffer) {
    return t.TSPI_lineGetAddressCaps(deviceId, addressId, version, ext, static_cast<LINEADDRESSCAPS*>(buffer));
  });
}

LONG Host::GetLineDevStatus(DWORD deviceId, std::vector<uint8_t>* bytes, DWORD size) {
  const char* name = "TSPI_lineGetLineDevStatus";
  auto line = impl_->OpenLineOf(name, deviceId);
  if (!line) return LINEERR_INVALLINEHANDLE;
  return impl_->Fill(name, {deviceId, 0}, size, bytes, [&](const TspiTable& t, void* buffer) {
    return t.TSPI_lineGetLineDevStatus(line->hdLine, static_cast<LINEDEVSTATUS*>(buffer));
  });
}

LONG Host::GetAddressStatus(DWORD deviceId, DWORD addressId, std::vector<uint8_t>* bytes, DWORD size) {
  const char* name = "TSPI_lineGetAddressStatus";
  auto line = impl_->OpenLineOf(name, deviceId);
  if (!line) return LINEERR_INVALLINEHANDLE;
  return impl_->Fill(name, {deviceId, 0}, size, bytes, [&](const TspiTable& t, void* buffer) {
    return t.TSPI_lineGetAddressStatus(line->hdLine, addressId, static_cast<LINEADDRESSSTATUS*>(buffer));
  });
}

AsyncCall Host::MakeCall(DWORD deviceId, std::u16string_view destination, const LINECALLPARAMS* params,
                         DWORD countryCode) {
  return impl_->MakeCall(deviceId, destination, params, countryCode);
}

AsyncCall Host::Unpark(DWORD deviceId, DWORD addressId, std::u16string_view destination) {
  return impl_->Unpark(deviceId, addressId, destination);
}

AsyncCall Host::SetupConference(CallId call, DWORD deviceId, DWORD numParties, const LINECALLPARAMS* params) {
  return impl_->SetupConference(call, deviceId, numParties, params);
}

AsyncCall Host::SetupTransfer(CallId call, const LINECALLPARAMS* params) {
  return impl_->CreateFromCall(
      "TSPI_lineSetupTransfer", call,
      [&](const TspiTable& t, DRV_REQUESTID r, HDRVCALL hd, HTAPICALL htConsult, HDRVCALL* hdConsult) {
        return t.TSPI_lineSetupTransfer(r, hd, htConsult, hdConsult, const_cast<LINECALLPARAMS*>(params));
      });
}

AsyncCall Host::PrepareAddToConference(CallId conference, const LINECALLPARAMS* params) {
  return impl_->CreateFromCall(
      "TSPI_linePrepareAddToConference", conference,
      [&](const TspiTable& t, DRV_REQUESTID r, HDRVCALL hd, HTAPICALL htConsult, HDRVCALL* hdConsult) {
        return t.TSPI_linePrepareAddToConference(r, hd, htConsult, hdConsult, const_cast<LINECALLPARAMS*>(params));
      });
}

AsyncCall Host::CompleteTransfer(CallId call, CallId consultCall, DWORD transferMode) {
  return impl_->CompleteTransfer(call, consultCall, transferMode);
}

AsyncCall Host::Answer(CallId call, std::string_view uui) {
  return impl_->OnCallAsync("TSPI_lineAnswer", call, [&](const TspiTable& t, DRV_REQUESTID r, HDRVCALL hd) {
    return t.TSPI_lineAnswer(r, hd, uui.empty() ? nullptr : uui.data(), static_cast<DWORD>(uui.size()));
  });
}

AsyncCall Host::Accept(CallId call, std::string_view uui) {
  return impl_->OnCallAsync("TSPI_lineAccept", call, [&](const TspiTable& t, DRV_REQUESTID r, HDRVCALL hd) {
    return t.TSPI_lineAccept(r, hd, uui.empty() ? nullptr : uui.data(), static_cast<DWORD>(uui.size()));
  });
}

AsyncCall Host::Dial(CallId call, std::u16string_view digits, DWORD countryCode) {
  const std::u16string text(digits);
  return impl_->OnCallAsync("TSPI_lineDial", call, [&](const TspiTable& t, DRV_REQUESTID r, HDRVCALL hd) {
    return t.TSPI_lineDial(r, hd, text.c_str(), countryCode);
  });
}

AsyncCall Host::Hold(CallId call) {
  return impl_->OnCallAsync("TSPI_lineHold", call,
                            [&](const TspiTable& t, DRV_REQUESTID r, HDRVCALL hd) { return t.TSPI_lineHold(r, hd); });
}

AsyncCall Host::Unhold(CallId call) {
  return impl_->OnCallAsync("TSPI_lineUnhold", call,
                            [&](const TspiTable& t, DRV_REQUESTID r, HDRVCALL hd) { return t.TSPI_lineUnhold(r, hd); });
}

AsyncCall Host::Drop(CallId call, std::string_view uui) {
  return impl_->OnCallAsync("TSPI_lineDrop", call, [&](const TspiTable& t, DRV_REQUESTID r, HDRVCALL hd) {
    return t.TSPI_lineDrop(r, hd, uui.empty() ? nullptr : uui.data(), static_cast<DWORD>(uui.size()));
  });
}

AsyncCall Host::Redirect(CallId call, std::u16string_view destination, DWORD countryCode) {
  const std::u16string text(destination);
  return impl_->OnCallAsync("TSPI_lineRedirect", call, [&](const TspiTable& t, DRV_REQUESTID r, HDRVCALL hd) {
    return t.TSPI_lineRedirect(r, hd, text.c_str(), countryCode);
  });
}

AsyncCall Host::BlindTransfer(CallId call, std::u16string_view destination, DWORD countryCode) {
  const std::u16string text(destination);
  return impl_->OnCallAsync("TSPI_lineBlindTransfer", call, [&](const TspiTable& t, DRV_REQUESTID r, HDRVCALL hd) {
    return t.TSPI_lineBlindTransfer(r, hd, text.c_str(), countryCode);
  });
}

AsyncCall Host::AddToConference(CallId conference, CallId consultCall) {
  auto consult = impl_->LiveCall("TSPI_lineAddToConference", consultCall);
  if (!consult) return AsyncCall{0, LINEERR_INVALCONSULTCALLHANDLE};
  return impl_->OnCallAsync("TSPI_lineAddToConference", conference,
                            [&](const TspiTable& t, DRV_REQUESTID r, HDRVCALL hd) {
                              return t.TSPI_lineAddToConference(r, hd, consult->hdCall);
                            });
}

AsyncCall Host::RemoveFromConference(CallId call) {
  return impl_->OnCallAsync("TSPI_lineRemoveFromConference", call, [&](const TspiTable& t, DRV_REQUESTID r,
                                                                       HDRVCALL hd) {
    return t.TSPI_lineRemoveFromConference(r, hd);
  });
}

AsyncCall Host::Park(CallId call, DWORD parkMode, std::u16string_view directedAddress, VARSTRING* nonDirected) {
  const std::u16string text(directedAddress);
  return impl_->OnCallAsync("TSPI_linePark", call, [&](const TspiTable& t, DRV_REQUESTID r, HDRVCALL hd) {
    return t.TSPI_linePark(r, hd, parkMode, text.c_str(), nonDirected);
  });
}

AsyncCall Host::SetCallData(CallId call, const void* data, DWORD size) {
  return impl_->OnCallAsync("TSPI_lineSetCallData", call, [&](const TspiTable& t, DRV_REQUESTID r, HDRVCALL hd) {
    return t.TSPI_lineSetCallData(r, hd, const_cast<void*>(data), size);
  });
}

LONG Host::CloseCall(CallId call) { return impl_->CloseCall(call); }

LONG Host::GetCallStatus(CallId call, std::vector<uint8_t>* bytes, DWORD size) {
  const char* name = "TSPI_lineGetCallStatus";
  auto c = impl_->LiveCall(name, call);
  if (!c) return LINEERR_INVALCALLHANDLE;
  return impl_->Fill(name, {c->deviceId, call}, size, bytes, [&](const TspiTable& t, void* buffer) {
    return t.TSPI_lineGetCallStatus(c->hdCall, static_cast<LINECALLSTATUS*>(buffer));
  });
}

LONG Host::GetCallInfo(CallId call, std::vector<uint8_t>* bytes, DWORD size) {
  const char* name = "TSPI_lineGetCallInfo";
  auto c = impl_->LiveCall(name, call);
  if (!c) return LINEERR_INVALCALLHANDLE;
  return impl_->Fill(name, {c->deviceId, call}, size, bytes, [&](const TspiTable& t, void* buffer) {
    return t.TSPI_lineGetCallInfo(c->hdCall, static_cast<LINECALLINFO*>(buffer));
  });
}

LONG Host::GetCallAddressID(CallId call, DWORD* addressId) {
  return impl_->OnCallSync("TSPI_lineGetCallAddressID", call,
                           [&](const TspiTable& t, HDRVCALL hd) { return t.TSPI_lineGetCallAddressID(hd, addressId); });
}

LONG Host::GenerateDigits(CallId call, DWORD digitMode, std::u16string_view digits, DWORD duration) {
  const std::u16string text(digits);
  // The end-to-end id lets LINE_GENERATE be told apart; the call id serves.
  return impl_->OnCallSync("TSPI_lineGenerateDigits", call, [&](const TspiTable& t, HDRVCALL hd) {
    return t.TSPI_lineGenerateDigits(hd, call, digitMode, text.c_str(), duration);
  });
}

LONG Host::MonitorDigits(CallId call, DWORD digitModes) {
  return impl_->OnCallSync("TSPI_lineMonitorDigits", call,
                           [&](const TspiTable& t, HDRVCALL hd) { return t.TSPI_lineMonitorDigits(hd, digitModes); });
}

std::optional<HostCall> Host::Call(CallId call) const { return impl_->Table().Call(call); }
std::vector<HostCall> Host::Calls() const { return impl_->Table().Calls(); }

HostRecordSizes Host::RecordSizes() const {
  HostRecordSizes sizes;
  sizes.lines = impl_->Table().LineCount();
  sizes.calls = impl_->Table().CallCount();
  sizes.requests = impl_->LedgerSize();
  sizes.journalEntries = impl_->GetJournal().Entries().size();
  return sizes;
}
void Host::RefuseNewCalls(unsigned count) { impl_->RefuseNewCalls(count); }
unsigned Host::NewCallsToRefuse() const { return impl_->NewCallsToRefuse(); }

std::vector<JournalEntry> Host::LineJournal(DWORD deviceId) const {
  std::vector<JournalEntry> out;
  for (JournalEntry& e : impl_->GetJournal().Entries()) {
    if (e.lineDevice == deviceId) out.push_back(std::move(e));
  }
  return out;
}

std::vector<JournalEntry> Host::CallJournal(CallId call) const {
  std::vector<JournalEntry> out;
  for (JournalEntry& e : impl_->GetJournal().Entries()) {
    if (call != 0 && e.callId == call) out.push_back(std::move(e));
  }
  return out;
}

void Host::IgnoreCurrentThreads() {
  ProcessLoads& loads = Loads();
  std::lock_guard lock(loads.mutex);
  for (const CensusThread& t : ProcessThreads()) loads.baseline.insert(t);
}


// ---- phones ----

LONG Host::OpenPhone(DWORD deviceId) { return impl_->OpenPhone(deviceId); }
LONG Host::ClosePhone(DWORD deviceId) { return impl_->ClosePhone(deviceId); }
std::optional<HostPhone> Host::Phone(DWORD deviceId) const { return impl_->PhoneTableOf().PhoneOfDevice(deviceId); }
std::vector<HostPhone> Host::PhonesOpened() const { return impl_->PhoneTableOf().Phones(); }

LONG Host::GetPhoneDevCaps(DWORD deviceId, std::vector<uint8_t>* bytes, DWORD size) {
  DWORD version = impl_->Version();
  for (const HostDevice& d : Phones()) {
    if (d.deviceId == deviceId && d.versionResult == 0) version = d.version;
  }
  EventSubject subject;
  subject.phoneDevice = deviceId;
  return impl_->Fill("TSPI_phoneGetDevCaps", subject, size, bytes, [&](const TspiTable& t, void* buffer) {
    return t.TSPI_phoneGetDevCaps(deviceId, version, 0, static_cast<PHONECAPS*>(buffer));
  });
}

LONG Host::GetPhoneStatus(DWORD deviceId, std::vector<uint8_t>* bytes, DWORD size) {
  const char* name = "TSPI_phoneGetStatus";
  auto phone = impl_->OpenPhoneOf(name, deviceId);
  if (!phone) return PHONEERR_INVALPHONEHANDLE;
  return impl_->Fill(name, Impl::PhoneSubject(deviceId), size, bytes, [&](const TspiTable& t, void* buffer) {
    return t.TSPI_phoneGetStatus(phone->hdPhone, static_cast<PHONESTATUS*>(buffer));
  });
}

LONG Host::GetDisplay(DWORD deviceId, std::vector<uint8_t>* bytes, DWORD size) {
  const char* name = "TSPI_phoneGetDisplay";
  auto phone = impl_->OpenPhoneOf(name, deviceId);
  if (!phone) return PHONEERR_INVALPHONEHANDLE;
  return impl_->Fill(name, Impl::PhoneSubject(deviceId), size, bytes, [&](const TspiTable& t, void* buffer) {
    return t.TSPI_phoneGetDisplay(phone->hdPhone, static_cast<VARSTRING*>(buffer));
  });
}

AsyncCall Host::SetDisplay(DWORD deviceId, DWORD row, DWORD column, std::u16string_view text) {
  const std::u16string copy(text);
  const DWORD bytes = static_cast<DWORD>(copy.size() * sizeof(char16_t));
  return impl_->OnPhoneAsync("TSPI_phoneSetDisplay", deviceId, [&](const TspiTable& t, DRV_REQUESTID r, HDRVPHONE hd) {
    return t.TSPI_phoneSetDisplay(r, hd, row, column, copy.c_str(), bytes);
  });
}

LONG Host::GetLamp(DWORD deviceId, DWORD buttonLampId, DWORD* lampMode) {
  return impl_->OnPhone("TSPI_phoneGetLamp", deviceId, [&](const TspiTable& t, HDRVPHONE hd) {
    return t.TSPI_phoneGetLamp(hd, buttonLampId, lampMode);
  });
}

AsyncCall Host::SetLamp(DWORD deviceId, DWORD buttonLampId, DWORD lampMode) {
  return impl_->OnPhoneAsync("TSPI_phoneSetLamp", deviceId, [&](const TspiTable& t, DRV_REQUESTID r, HDRVPHONE hd) {
    return t.TSPI_phoneSetLamp(r, hd, buttonLampId, lampMode);
  });
}

LONG Host::GetRing(DWORD deviceId, DWORD* ringMode, DWORD* volume) {
  return impl_->OnPhone("TSPI_phoneGetRing", deviceId,
                        [&](const TspiTable& t, HDRVPHONE hd) { return t.TSPI_phoneGetRing(hd, ringMode, volume); });
}

AsyncCall Host::PhoneDevSpecific(DWORD deviceId, void* params, DWORD size) {
  return impl_->OnPhoneAsync("TSPI_phoneDevSpecific", deviceId,
                             [&](const TspiTable& t, DRV_REQUESTID r, HDRVPHONE hd) {
                               return t.TSPI_phoneDevSpecific(r, hd, params, size);
                             });
}

LONG Host::SetPhoneStatusMessages(DWORD deviceId, DWORD phoneStates, DWORD buttonModes, DWORD buttonStates) {
  return impl_->OnPhone("TSPI_phoneSetStatusMessages", deviceId, [&](const TspiTable& t, HDRVPHONE hd) {
    return t.TSPI_phoneSetStatusMessages(hd, phoneStates, buttonModes, buttonStates);
  });
}

std::vector<JournalEntry> Host::PhoneJournal(DWORD deviceId) const {
  std::vector<JournalEntry> out;
  for (JournalEntry& e : impl_->GetJournal().Entries()) {
    if (e.phoneDevice == deviceId) out.push_back(std::move(e));
  }
  return out;
}

}  // namespace halvo::tapi
