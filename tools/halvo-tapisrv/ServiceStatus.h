#pragma once
// The telephony service's own status, written by the service to
// $HALVO_ROOT/run/halvo/tapisrv.status (JSON, replaced whole on every change)
// and read by tools that want to know which providers it runs.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Types.h"

namespace halvo::tapisrv {

struct ProviderStatus {
  DWORD permanentId = 0;
  std::string fileName;  // as listed
  std::string path;      // the file loaded
  bool loaded = false;   // loaded and started
  LONG result = 0;       // the start's result (0 when it started)
  std::string problem;   // why it did not start, in words
  DWORD lineBase = 0, numLines = 0;
  DWORD phoneBase = 0, numPhones = 0;
  uint64_t journalEntries = 0;  // entries written so far
  uint64_t breaches = 0;
};

struct ServiceStatus {
  pid_t pid = 0;
  std::string state;  // "starting", "running", "stopping", "stopped"
  std::vector<ProviderStatus> providers;
};

std::string StatusFilePath();
std::string PidFilePath();

std::string ToJson(const ServiceStatus& status);
// Nothing when the text is not a status record.
std::optional<ServiceStatus> FromJson(const std::string& text);

// Replaces the status file (written aside, then renamed); false on failure.
bool WriteStatus(const ServiceStatus& status);
std::optional<ServiceStatus> ReadStatus();

}  // namespace halvo::tapisrv
