// The server's conference events on a line: the call the event names (or,
// for the end of a set-up, each listed call of the line) takes it, with the
// line as the conference code's view of its line.
#include <algorithm>
#include <memory>

#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/CQuenfelTSPCallList.h"
#include "provider/calls/conference/ConferenceEvent.h"
#include "provider/calls/conference/ConferenceLine.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/ILineDevice.h"
#include "provider/lines/LineTrace.h"

namespace {

// The line as the conference code sees it; another line of the device is
// kept alive while the code uses it.
class LineForConference final : public IConferenceLine {
 public:
  // The media mode and device name are read once, at construction; the name is copied so that the
  // pointer DeviceName returns stays valid as long as the view. An empty kept pointer means that
  // whoever makes the view must keep the line alive, as the handlers below do with a view on their
  // own stack.
  LineForConference(CQuenfelTSPLine& line, DWORD mediaMode, std::shared_ptr<CQuenfelTSPLine> kept = nullptr)
      : m_line(line), m_mediaMode(mediaMode), m_kept(std::move(kept)) {
    if (std::shared_ptr<ILineDevice> device = line.GetDevice()) {
      const char* name = device->GetDeviceName();
      m_deviceName = name ? name : "";
    }
  }
  ICallLine& CallLine() override { return m_line; }
  const char* Dirn() const override { return m_line.GetDirn(); }
  const char* Partition() const override { return m_line.GetPartition(); }
  const char* DisplayName() const override { return m_line.GetLineDisplayName(); }
  const char16_t* DisplayNameUnicode() const override { return m_line.GetLineDisplayNameUnicode(); }
  const char* DeviceName() const override { return m_deviceName.c_str(); }
  // Getting a call and announcing it are separate steps, so the conference code can fill the call
  // in between.
  std::shared_ptr<CQuenfelTSPCall> NewCall() override { return m_line.GetCallList().GetNewCall(); }
  void AnnounceNewCall(CQuenfelTSPCall& call) override { m_line.FireNewCall(call); }
  void CloseLine() override { m_line.InitiateLineClose(); }
  std::vector<std::shared_ptr<CQuenfelTSPCall>> Calls() const override { return m_line.GetCallList().GetCalls(); }
  DWORD MediaMode() const override { return m_mediaMode; }
  std::shared_ptr<IConferenceLine> DeviceLineByIdentity(const char* dn, const char* name, const char16_t* unicodeName,
                                                        const char* partition) override {
    // Null when the line has no device or the device finds no such line. The view returned holds
    // its own reference to the other line, so it stays usable after the local pointers are gone.
    std::shared_ptr<ILineDevice> device = m_line.GetDevice();
    std::shared_ptr<CQuenfelTSPLine> other = device ? device->FindLineByDNInfo(dn, name, unicodeName, partition) : nullptr;
    return other ? other->ConferenceView() : nullptr;
  }
  std::shared_ptr<IConferenceLine> DeviceLineOfCall(const CtiCallHandle& handle) override {
    std::shared_ptr<ILineDevice> device = m_line.GetDevice();
    std::shared_ptr<CQuenfelTSPLine> other = device ? device->FindLineOfCall(handle) : nullptr;
    return other ? other->ConferenceView() : nullptr;
  }
  std::weak_ptr<ICallLine> KeptByCall() override { return m_line.weak_from_this(); }

 private:
  CQuenfelTSPLine& m_line;
  DWORD m_mediaMode;
  std::shared_ptr<CQuenfelTSPLine> m_kept;
  std::string m_deviceName;
};

}  // namespace

// shared_from_this needs the line to be owned by a shared_ptr already; the view then shares that
// ownership.
std::shared_ptr<IConferenceLine> CQuenfelTSPLine::ConferenceView() {
  return std::make_shared<LineForConference>(*this, ConferenceMediaMode(), shared_from_this());
}

// True lets the caller go on, false says that the mirror call could not be made and this line is
// closing. A target line that is gone counts as true, since there is then nowhere to mirror the
// call.
bool CQuenfelTSPLine::MirrorOnJoinTarget(CQuenfelTSPCall& call) {
  OVQScope scope("CQuenfelTSPLine::MirrorOnJoinTarget()", kCategoryGeneral);
  std::shared_ptr<CQuenfelTSPLine> target = std::dynamic_pointer_cast<CQuenfelTSPLine>(call.GetJoinTargetLine());
  if (!target) {
    scope.Trace(kLevelDetailed, "the controller line is gone: the IDLE is applied");
    return true;
  }
  // The two views differ in lifetime: own lives on this stack frame, while the controller's view
  // holds a reference to its line.
  LineForConference own(*this, ConferenceMediaMode());
  std::shared_ptr<IConferenceLine> controller = target->ConferenceView();
  if (!halvo::conference::MirrorCallOnLine(*controller, own, call, nullptr,
                                           "Unable to allocate consult_call call. Closing line.")) {
    InitiateLineClose();
    return false;
  }
  return true;
}

void CQuenfelTSPLine::CallConferenceStateChangedEvent(const CtiCallConferenceStateChangedEventData& event) {
  OVQScope scope("CQuenfelTSPLine::CallConferenceStateChangedEvent()", kCategoryGeneral);
  std::shared_ptr<CQuenfelTSPCall> call = FindCallBySCMHandle(event.callHandle);
  if (call == nullptr) {
    scope.Error("Did not find call id 0x%08X", event.callHandle.callLegId);
    return;
  }
  LineForConference line(*this, ConferenceMediaMode());
  halvo::conference::CallConferenceStateChangedEvent(line, *call, event);
}

void CQuenfelTSPLine::CallConferenceEndedEvent(const CtiCallConferenceEndedEventData& event) {
  OVQScope scope("CQuenfelTSPLine::CallConferenceEndedEvent()", kCategoryGeneral);
  LineForConference line(*this, ConferenceMediaMode());
  // The count comes from the wire: never more than the array holds.
  const size_t count = std::min<size_t>(event.dwIdleCallHandleCount, kEndedIdleCallHandleSlots);
  for (size_t i = 0; i < count; ++i) {
    // The shared pointer keeps the call alive while the event runs, even if the handler takes it
    // out of the list.
    std::shared_ptr<CQuenfelTSPCall> call = FindCallBySCMHandle(event.IdleCallHandles[i]);
    // A handle without a call on this line is skipped without an error, so the remaining handles
    // are still served.
    if (call == nullptr) continue;
    halvo::conference::CallConferenceEndedEvent(line, *call, event);
  }
}
