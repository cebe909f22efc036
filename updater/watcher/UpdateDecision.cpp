/*
 * Maps the three flags to a decision without touching the registry or keeping state, so the same
 * flags give the same answer.
 */
#include "updater/watcher/UpdateDecision.h"

namespace halvo::updater {

namespace {
constexpr DWORD kPolicyMask = 0xF;
constexpr DWORD kPolicyAlways = 1;
constexpr DWORD kPolicyOnMismatch = 2;
constexpr DWORD kAskFirst = 0x80000000u;
}  // namespace

UpdateDecision DecideUpdate(const UpdateFlags& flags) {
  // Exactly 1 counts; 2 is no offer.
  if (flags.updateAvailable != 1) return UpdateDecision::None;
  // 0x80000002 gives policy 2 here, and its top bit is looked at only once an update is due.
  const DWORD policy = flags.autoUpdateSettings & kPolicyMask;
  const bool due = policy == kPolicyAlways || (policy == kPolicyOnMismatch && flags.protocolMismatch == 1);
  if (!due) return UpdateDecision::None;
  return (flags.autoUpdateSettings & kAskFirst) != 0 ? UpdateDecision::UpdateAfterAsking : UpdateDecision::Update;
}

const char* UpdateDecisionName(UpdateDecision decision) {
  switch (decision) {
    case UpdateDecision::None: return "none";
    case UpdateDecision::Update: return "update";
    case UpdateDecision::UpdateAfterAsking: return "update-after-asking";
  }
  // Reached only by a value outside the enumeration.
  return "?";
}

}  // namespace halvo::updater
