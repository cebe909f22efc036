#include "platform/tapi/host/Host.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/module/Module.h"
#include "platform/tapi/LineErr.h"
#include "platform/tapi/Messages.h"
#include "platform/tapi/Names.h"
#include "platform/tapi/PhoneErr.h"
#include "platform/tapi/host/CallbackSlots.h"
#include "platform/tapi/host/ExportTable.h"
#include "platform/tapi/host/RequestLedger.h"
#include "platform/tapi/host/ServiceThread.h"
#include "platform/tapi/host/ThreadCensus.h"

namespace halvo::tapi {

EventMatch EventMatch::LineCreated() { return {EntryKind::Device, LINE_CREATE, std::nullopt}; }
EventMatch EventMatch::PhoneCreated() { return {EntryKind::Device, PHONE_CREATE, std::nullopt}; }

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

bool IsPhoneExport(std::string_view name) {
  return name.substr(0, 10) == "TSPI_phone" || name == "TSPI_providerCreatePhoneDevice";
}

// Threads and modules of every host in the process. Threads are counted from
// the moment the first provider is loaded; they are checked when the last one
// is unloaded, since a thread cannot be told apart by the module it runs.
struct ProcessLoads {
  std::mutex mutex;
  int loaded = 0;
  std::set<pid_t> baseline;
  std::multiset<std::string> paths;
};

ProcessLoads& Loads() {
  static ProcessLoads loads;
  return loads;
}

}  // namespace

class Host::Impl final : public CallbackSink {
 public:
  explicit Impl(HostOptions options) : options_(options) { slot_ = ClaimCallbackSlot(this); }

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
    table_ = TspiTable{};
    missing_.clear();
    for (std::string& name : ResolveExports(module, &table_)) missing_.insert(std::move(name));
    if (!HasStartExports(table_)) {
      Note("cannot start " + path + ": it lacks an export the start sequence needs");
      FreeLibrary(module);
      ForgetLoad(path);
      return false;
    }
    module_ = module;
    path_ = path;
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
    service_.Stop();
    FreeLibrary(module_);
    module_ = nullptr;
    table_ = TspiTable{};
    Note("unloaded " + path_);
    CheckLeftovers();
    return true;
  }

  // ---- calls ----

  LONG CallSync(const char* exportName, const std::function<LONG(const TspiTable&)>& call) {
    return Invoke(exportName, 0, [&] { return call(table_); });
  }

  AsyncCall CallAsync(const char* exportName, const std::function<LONG(const TspiTable&, DRV_REQUESTID)>& call) {
    AsyncCall out;
    out.requestId = ledger_.Begin(exportName);
    out.result = Invoke(exportName, out.requestId, [&] { return call(table_, out.requestId); });
    return out;
  }

  LONG Negotiate(bool phone, DWORD deviceId, DWORD* version) {
    // The line and phone negotiations take the same arguments.
    const char* name = phone ? "TSPI_phoneNegotiateTSPIVersion" : "TSPI_lineNegotiateTSPIVersion";
    DWORD v = 0;
    const LONG r = CallSync(name, [&](const TspiTable& t) {
      auto negotiate = phone ? t.TSPI_phoneNegotiateTSPIVersion : t.TSPI_lineNegotiateTSPIVersion;
      return negotiate(deviceId, options_.lowVersion, options_.highVersion, &v);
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
    if (message == LINE_REMOVE) Removed(/*phone=*/false, static_cast<DWORD>(p1));
    if (message == LINE_NEWCALL) GiveCallHandle(p2);
    Record(std::move(e));
    if (message == LINE_CREATE) Announced(/*phone=*/false, p1, p2);
  }

  void OnPhoneEvent(HTAPIPHONE phone, DWORD message, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) override {
    JournalEntry e;
    e.kind = EntryKind::PhoneEvent;
    e.message = message;
    e.handle = reinterpret_cast<uintptr_t>(phone);
    e.param1 = p1;
    e.param2 = p2;
    e.param3 = p3;
    if (message == PHONE_REMOVE) Removed(/*phone=*/true, static_cast<DWORD>(p1));
    Record(std::move(e));
    if (message == PHONE_CREATE) Announced(/*phone=*/true, p1, p2);
  }

  // ---- queries ----

  Journal& GetJournal() { return journal_; }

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

  template <class Fn>
  LONG Invoke(const char* exportName, DRV_REQUESTID requestId, Fn call) {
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
    journal_.Append(std::move(e));
    if (f.kind != BreachKind::None) Breach(f.kind, f.text);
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

  void Breach(BreachKind kind, const std::string& text) {
    JournalEntry e;
    e.kind = EntryKind::Breach;
    e.breach = kind;
    e.text = text;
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
    std::vector<HostDevice>& list = phone ? phones_ : lines_;
    auto at = std::find_if(list.begin(), list.end(), [id](const HostDevice& x) { return x.deviceId > id; });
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

  // LINE_NEWCALL: the service answers with its own handle for the call.
  void GiveCallHandle(DWORD_PTR where) {
    if (where == 0) return;
    const uintptr_t handle = nextCallHandle_.fetch_add(1);
    *reinterpret_cast<HTAPICALL*>(where) = reinterpret_cast<HTAPICALL>(handle);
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
    std::set<pid_t> baseline;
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
      std::set<pid_t> left;
      for (;;) {
        left.clear();
        for (pid_t t : ProcessThreads()) {
          if (baseline.count(t) == 0) left.insert(t);
        }
        if (left.empty() || std::chrono::steady_clock::now() >= deadline) break;
        pause();
      }
      if (!left.empty()) {
        std::string text = std::to_string(left.size()) + " thread(s) still running after unload:";
        for (pid_t t : left) text += " " + std::to_string(t) + " (" + ThreadName(t) + ")";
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
  TspiTable table_;
  std::set<std::string, std::less<>> missing_;

  mutable std::mutex mutex_;
  bool started_ = false;
  bool shutdownReturned_ = false;
  DWORD version_ = 0;
  DWORD nextLineId_ = 0;
  DWORD nextPhoneId_ = 0;
  std::vector<HostDevice> lines_;
  std::vector<HostDevice> phones_;
  std::set<DWORD> removedLines_, removedPhones_;
  std::atomic<uintptr_t> nextCallHandle_{0x10000};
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

void Host::IgnoreCurrentThreads() {
  ProcessLoads& loads = Loads();
  std::lock_guard lock(loads.mutex);
  for (pid_t t : ProcessThreads()) loads.baseline.insert(t);
}

}  // namespace halvo::tapi
