/*
 * Runs the listed telephony providers, each in a host of its own, from Start to Stop. Start reads
 * the list, then loads and initialises the providers in order, giving each the device id bases
 * left by those before it. Outcomes are kept in providers_, which Status copies and completes with
 * journal counts, and are reported to standard error and the event log.
 */
#include "tools/halvo-tapisrv/Service.h"

#include <unistd.h>

#include <cstdio>

#include "platform/eventlog/EventLog.h"
#include "platform/tapi/Names.h"
#include "platform/tapi/providers/ProviderList.h"

namespace halvo::tapisrv {
namespace {

void Report(WORD type, const std::string& text) {
  std::fprintf(stderr, "halvo-tapisrv: %s\n", text.c_str());
  if (HANDLE source = RegisterEventSource(nullptr, "halvo-tapisrv")) {
    const char* strings[] = {text.c_str()};
    ReportEvent(source, type, 0, 0, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
  }
}

}  // namespace

Service::~Service() { Stop(); }

// Entries are appended and the bases begin at 0, so a second Start needs a Stop before it. An
// empty list still returns true.
bool Service::Start() {
  std::vector<tapi::ProviderEntry> list;
  if (LONG r = tapi::ReadProviderList(&list); r != 0) {
    Report(EVENTLOG_ERROR_TYPE, "the provider list cannot be read (" + tapi::ResultText(r) +
                                    "); check it with: halvo-reg query \"HKLM\\" + tapi::kProviderListKey + "\"");
    return false;
  }
  DWORD lineBase = 0, phoneBase = 0;
  for (const tapi::ProviderEntry& entry : list) {
    Running p;
    p.status.permanentId = entry.permanentId;
    p.status.fileName = entry.fileName;
    p.status.path = tapi::ResolveProviderPath(entry.fileName);
    p.status.lineBase = lineBase;
    p.status.phoneBase = phoneBase;
    tapi::HostOptions options;
    options.permanentProviderId = entry.permanentId;
    options.lineDeviceIdBase = lineBase;
    options.phoneDeviceIdBase = phoneBase;
    options.journalCapacity = journalCapacity_;
    // A service runs for months: what it keeps of ended lines, calls and
    // requests is bounded like its journal.
    options.finishedKept = journalCapacity_;
    p.host = std::make_unique<tapi::Host>(options);
    if (!p.host->Load(p.status.path)) {
      p.status.problem = "cannot be loaded from " + p.status.path;
    } else {
      const tapi::InitResult init = p.host->Init();
      p.status.result = init.result;
      if (init.result != 0) {
        p.status.problem = init.failedExport + " returned " + tapi::ResultText(init.result);
        // Unloaded here because loaded stays false, and Stop passes over such an entry.
        p.host->Unload();
      } else {
        p.status.loaded = true;
        p.status.numLines = init.numLines;
        p.status.numPhones = init.numPhones;
        lineBase += init.numLines;
        phoneBase += init.numPhones;
      }
    }
    if (p.status.loaded) {
      Report(EVENTLOG_INFORMATION_TYPE, "provider " + std::to_string(entry.permanentId) + " (" + entry.fileName +
                                            ") started with " + std::to_string(p.status.numLines) + " lines and " +
                                            std::to_string(p.status.numPhones) + " phones");
    } else {
      Report(EVENTLOG_ERROR_TYPE, "provider " + std::to_string(entry.permanentId) + " (" + entry.fileName +
                                      ") did not start: " + p.status.problem);
    }
    // Failed providers are kept too, so that Status can show their problem.
    providers_.push_back(std::move(p));
  }
  return true;
}

void Service::Stop() {
  for (auto it = providers_.rbegin(); it != providers_.rend(); ++it) {
    if (it->host && it->status.loaded) it->host->Unload();
    it->status.loaded = false;
  }
  // Hosts are destroyed after the loop has unloaded all the running ones. With the list empty, a
  // further Stop, such as the destructor's, does nothing.
  providers_.clear();
}

ServiceStatus Service::Status(const std::string& state) const {
  ServiceStatus s;
  s.pid = getpid();
  s.state = state;
  for (const Running& p : providers_) {
    // The counts go into a copy, leaving the stored status as Start set it.
    ProviderStatus ps = p.status;
    if (p.host) {
      ps.journalEntries = p.host->GetJournal().NextSeq();
      ps.breaches = p.host->GetJournal().BreachCount();
    }
    s.providers.push_back(std::move(ps));
  }
  return s;
}

}  // namespace halvo::tapisrv
