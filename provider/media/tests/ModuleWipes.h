#pragma once
// Every wipe of the process, whichever module made it. The provider and the
// media library each carry their own copy of the platform's wipe (their
// symbols stay local), so the wipe observer of one copy cannot see the
// others; all copies end in the C library's explicit_bzero, which this test
// program defines itself (and exports), so that every module's call lands
// here first. Each wipe is recorded with the file name of the module that
// called it and the bytes it held just before.
#include <string>
#include <string_view>
#include <vector>

namespace mediatest {

struct ModuleWipe {
  std::string module;  // the calling module's file name
  std::string before;
};

// Starts recording (and forgets what was recorded); Stop ends it.
void StartRecordingWipes();
void StopRecordingWipes();
std::vector<ModuleWipe> RecordedWipes();
// Some wipe made by a module whose file name contains moduleName held secret.
bool ModuleWipedSecret(std::string_view moduleName, std::string_view secret);

}  // namespace mediatest
