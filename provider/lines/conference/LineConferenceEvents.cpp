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

// The line as the conference code sees it.
class LineForConference final : public IConferenceLine {
 public:
  LineForConference(CQuenfelTSPLine& line, DWORD mediaMode) : m_line(line), m_mediaMode(mediaMode) {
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
  std::shared_ptr<CQuenfelTSPCall> NewCall() override { return m_line.GetCallList().GetNewCall(); }
  void AnnounceNewCall(CQuenfelTSPCall& call) override { m_line.FireNewCall(call); }
  void CloseLine() override { m_line.InitiateLineClose(); }
  std::vector<std::shared_ptr<CQuenfelTSPCall>> Calls() const override { return m_line.GetCallList().GetCalls(); }
  DWORD MediaMode() const override { return m_mediaMode; }

 private:
  CQuenfelTSPLine& m_line;
  DWORD m_mediaMode;
  std::string m_deviceName;
};

}  // namespace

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
    std::shared_ptr<CQuenfelTSPCall> call = FindCallBySCMHandle(event.IdleCallHandles[i]);
    if (call == nullptr) continue;
    halvo::conference::CallConferenceEndedEvent(line, *call, event);
  }
}
