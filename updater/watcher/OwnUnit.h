#pragma once
// The update program leaves the control group of whoever started it: the
// provider starts it inside the telephony service, and the package it
// installs restarts that service, which would end the update with it (and
// dpkg and the package's scripts under it).
#include <ostream>
#include <string>
#include <vector>

namespace halvo::updater {

enum class OwnUnitStep {
  Continue,    // this process goes on: it runs in a unit of its own, or in its own session
  Relaunched,  // a copy of the program runs in a transient unit of its own; this one ends
  Failed,      // the unit could not be started (said on err)
};

// Where systemd runs the system at $HALVO_ROOT: starts this program again
// with args as the transient unit unitName (systemd-run), the HALVO_*
// settings passed on. Elsewhere, or when this process runs in that unit
// already: a session and process group of its own.
OwnUnitStep LeaveCallersControlGroup(const std::string& unitName, const std::vector<std::string>& args,
                                     std::ostream& err);

}  // namespace halvo::updater
