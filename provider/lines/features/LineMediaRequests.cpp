// The line's device-specific requests about its device's media and open:
// user control of the RTP streams (3), RTP ports given per call (9) and each
// call's RTP destination (10, 25, through the request port), a CTI port in
// third-party mode (14), SRTP algorithm ids (17), the delayed open
// of a CTI port (18), the IPv6 receive address and mode (26) and early offer
// (38). The dispatcher checked type, version and size before any of these.
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/tapi/LineErr.h"
#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/core/requests/TapiRequestToken.h"
#include "provider/cti/session/builders/DeviceRequests.h"
#include "provider/cti/session/port/ICtiRequestPort.h"
#include "provider/foundation/CtiResultCodes.h"
#include "provider/foundation/ExtVersions.h"
#include "provider/foundation/MediaResults.h"
#include "provider/foundation/ProviderResults.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/ILineDevice.h"
#include "provider/lines/ILineProvider.h"
#include "provider/lines/LineTrace.h"
#include "provider/lines/features/DevSpecificRules.h"
#include "provider/lines/features/LineDevSpecificTypes.h"

using halvo::features::RecordView;

namespace {

// Compared with the whole extension word, flag and version together. A type 3 request under a
// lower word is read as the short form, which ends at byte 60, so no capabilities are taken from
// it.
constexpr DWORD kLongRtpFormVersion = kExtFlagUserRtpControl | kExtVersion2_0;
constexpr DWORD kOpenKindUserRtp = 1;
constexpr DWORD kOpenKindPerCall = 2;
constexpr DWORD kMaxSrtpIds = 64;
using Srtp = halvo::features::records::SetSrtpAlgorithmIds;

// The capabilities of a record, the list right behind its count (count
// checked by the dispatcher).
template <class Record>
std::vector<CtiMediaCapabilityStructure> CapsOf(const RecordView& record) {
  using Cap = halvo::features::records::MediaCapability;
  // CapsOf() serves two records whose lists start at different offsets, 60 + 4 = 64 in record 3
  // and 52 + 4 = 56 in record 9. A layout change that parts a list from its count stops the build
  // here.
  static_assert(Record::mediaCaps == Record::mediaCapCount + sizeof(DWORD));
  const DWORD count = std::min<DWORD>(record.Dword(Record::mediaCapCount), halvo::features::kMaxMediaCaps);
  std::vector<CtiMediaCapabilityStructure> caps(count);
  for (DWORD i = 0; i < count; ++i) {
    // In record 9, for example, entry 2 begins at 56 + 2 * 12 = 80 and its bit rate is read at 88.
    // Both records have room for 18 entries: 56 + 18 * 12 = 272 and 64 + 18 * 12 = 280, their full
    // sizes.
    const size_t at = Record::mediaCaps + size_t(i) * Cap::SIZE;
    caps[i].dwPayloadCapability = record.Dword(at + Cap::payloadCapability);
    caps[i].dwMaxFramesPerPacket = record.Dword(at + Cap::maxFramesPerPacket);
    caps[i].dwBitRate = record.Dword(at + Cap::bitRate);
  }
  return caps;
}

// The server's answer to a call's RTP destination completes the request.
class SetRtpForCallCompletion : public ICtiCompletion {
 public:
  explicit SetRtpForCallCompletion(TapiRequestToken token) : m_Token(std::move(token)) {}
  void Succeeded(std::unique_ptr<CTapiApiObject>) override { m_Token.Complete(0); }
  void Failed(DWORD ctiError) override {
    // The SRTP refusal keeps a result of its own so that the application can tell it apart; other
    // errors are reported as a wrong line state.
    m_Token.Complete(ctiError == kCtiErrorSrtpNotAllowed ? kResultSrtpNotAllowed : LINEERR_INVALLINESTATE);
  }
  // No answer finds the line in the wrong state, as any other refusal does.
  void Abandoned(CtiAbandonReason reason) override { Failed(CtiAbandonResult(reason)); }

 private:
  TapiRequestToken m_Token;
};

// Keeps only the port support mismatch distinct. The constant is a signed result, hence the cast
// before comparing.
LONG MapUserOpenResult(DWORD result) {
  if (result == 0) return 0;
  if (LONG(result) == kResultPortSupportMismatch) return kResultPortSupportMismatch;
  return LINEERR_OPERATIONFAILED;
}

}  // namespace

// These are the types that DevSpecificMedia() has a case for, and the two lists must stay in step:
// a type added only here would end in its default branch as unavailable. Types 10, 25 and 38 are
// absent because they have methods of their own.
bool CQuenfelTSPLine::IsMediaRequestType(DWORD type) {
  switch (type) {
    case QLDST_USER_CONTROL_RTP_STREAM:
    case QLDST_PORT_REGISTRATION_PER_CALL:
    case QLDST_CTI_PORT_THIRD_PARTY_MONITOR:
    case QLDST_USER_SET_SRTP_ALGORITHM_ID:
    case QLDST_SEND_LINE_OPEN:
    case QLDST_SET_IPV6_ADDRESS_AND_MODE: return true;
    default: return false;
  }
}

// Works in two stages: the device is opened at the server under its open lock, then the line is
// opened on it if it has no handle yet. The line counts as open only after both have succeeded.
LONG CQuenfelTSPLine::OpenCTIPortInThirdPartyMode() {
  OVQScope scope("CQuenfelTSPLine::OpenCTIPortInThirdPartyMode()", kCategoryGeneral);
  std::shared_ptr<ILineDevice> device = GetDevice();
  if (!device) return LINEERR_RESOURCEUNAVAIL;
  {
    // Held for the device's stage only and released before the line is opened. The device may
    // therefore close in between, which is why IsOpen() is asked again below.
    LineDeviceOpenLock lock(*device);
    // The line's own open counted the device; it is opened at the server
    // here without counting it again, so that the line's close closes it.
    if (!device->IsOpen()) return LINEERR_RESOURCEUNAVAIL;
    const DWORD result = device->OpenThirdPartyForLine();
    if (result != 0) {
      scope.Error("Open Device failed with reason %u", unsigned(result));
      return static_cast<LONG>(result);
    }
  }
  LONG result = 0;
  // A line that already has its handle is not opened a second time. If the device has no valid
  // handle yet, this step is skipped as well and the result stays 0, so the line is still marked
  // open below.
  if (device->IsCtiDeviceHandleValid() && !IsCtiLineHandleValid()) {
    if (device->IsOpen()) {
      result = OpenPostDeviceOpen();
    } else {
      scope.Error("OpenCTIPortInThirdPartyMode() failed as DeviceClosedEvent recd. line id=0x%08X",
                  static_cast<DWORD>(m_Handle));
      return LINEERR_RESOURCEUNAVAIL;
    }
  }
  if (result == 0) {
    // The flag is set before the in-service report goes out, so whoever reacts to that report
    // already finds the line open.
    m_IsOpen.store(true);
    SendInService();
    TraceOpened(scope, false);
  }
  return result;
}

// Sends the RTP destination of one call, IPv4 for type 10 and IPv6 for type 25. The line must have
// registered its port per call, as a successful type 9 request does, and the call must belong to
// this line.
LONG CQuenfelTSPLine::DevSpecificSetRtpForCall(DWORD type, TapiRequestToken& request, HDRVCALL hdCall,
                                               const void* params, DWORD size) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPLine::DevSpecificSetRtpForCall() type %u", type);
  const RecordView record(params, size);
  if (!IsPerCallPortRegistration()) {
    scope.Error("Dev Specific Ext unavailable : Ext Ver = 0x%08X", GetExtVersion());
    return LINEERR_OPERATIONUNAVAIL;
  }
  std::shared_ptr<CQuenfelTSPCall> call = FindCall(hdCall);
  if (!call) return LINEERR_INVALCALLHANDLE;
  std::shared_ptr<ILineDevice> device = GetDevice();
  if (!device) return LINEERR_OPERATIONFAILED;
  const bool ipv6 = type == QLDST_SET_RTP_PARAMS_FOR_CALL_IPV6;
  // Both address forms are always handed to the builder and the flag argument tells which one
  // counts; the unused one keeps its initial value.
  CtiIPv6Address v6;
  uint64_t rtp = 0;
  if (ipv6) {
    using V6 = halvo::features::records::SetRtpParamsForCallIPv6;
    record.Bytes(V6::rtpDestIPv6Address, v6.address, sizeof v6.address);
    v6.port = record.Dword(V6::rtpDestPort);
  } else {
    using V4 = halvo::features::records::SetRtpParamsForCall;
    // The address takes the low 32 bits and the port the high 32. Address 0x0100007F with port
    // 0x4000 becomes 0x000040000100007F. Widening the port before the shift matters, as shifting a
    // 32-bit value by 32 is undefined.
    rtp = uint64_t(record.Dword(V4::rtpDestAddress)) | (uint64_t(record.Dword(V4::rtpDestPort)) << 32);
  }
  CtiRequest message;
  const DWORD built = BuildDeviceSetRTPForCallRequest(device->GetCtiDeviceHandle(), call->GetCtiCallHandle(), rtp,
                                                      &v6, ipv6 ? 1 : 0, &message);
  if (built != 0) {
    scope.Error("BuildDeviceSetRTPForCallRequest() return 0x%08X", built);
    return LINEERR_OPERATIONFAILED;
  }
  // A line that closes ends the request; nothing of the line is locked while it leaves.
  const DRV_REQUESTID id = request.Id();
  request.BindTo(GetHandle());
  // The token moves into the completion, so the id needed for the return value was copied out
  // beforehand.
  return SendThroughPort(std::move(message), std::make_unique<SetRtpForCallCompletion>(std::move(request)), id,
                         LINEERR_OPERATIONFAILED,
                         ipv6 ? "SetRTPParamsPerCallIPv6()" : "SetRTPParamsPerCall()");
}

void CQuenfelTSPLine::ResetIPv6AddressAndMode() {
  const BYTE none[16] = {};
  SetIPv6AddressAndMode(none, 0, 0);
}

// Address, port and mode change together under m_DataLock, and GetIPv6AddressAndMode() reads them
// under the same lock, so a reader never sees a new address with an old port or mode.
void CQuenfelTSPLine::SetIPv6AddressAndMode(const BYTE address[16], DWORD port, DWORD mode) {
  std::lock_guard<std::mutex> guard(m_DataLock);
  std::memcpy(m_RecvIPv6Address, address, sizeof m_RecvIPv6Address);
  m_RecvIPv6Port = port;
  m_MediaIPAddressingMode = mode;
}

void CQuenfelTSPLine::GetIPv6AddressAndMode(BYTE address[16], DWORD* port, DWORD* mode) const {
  std::lock_guard<std::mutex> guard(m_DataLock);
  std::memcpy(address, m_RecvIPv6Address, sizeof m_RecvIPv6Address);
  *port = m_RecvIPv6Port;
  *mode = m_MediaIPAddressingMode;
}

// Each case checks its preconditions, does its work at once and queues a completion with result 0.
// A refusal returns the error directly and queues nothing, so the application gets one answer or
// the other, not both.
LONG CQuenfelTSPLine::DevSpecificMedia(DWORD type, TapiRequestToken& request, const void* params, DWORD size) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPLine::DevSpecificMedia() type %u", type);
  const RecordView record(params, size);
  const DWORD word = GetExtVersion();
  const DWORD version = ExtVersionOf(word);
  std::shared_ptr<ILineDevice> device = GetDevice();
  auto completeNow = [&]() { return QueueCompletion(request, 0); };
  switch (type) {
    case QLDST_USER_CONTROL_RTP_STREAM:
    case QLDST_PORT_REGISTRATION_PER_CALL: {
      if ((word & kExtFlagUserRtpControl) == 0) {
        scope.Error("Dev Specific Ext unavailable : Ext Ver = 0x%08X", word);
        return LINEERR_OPERATIONUNAVAIL;
      }
      if (!device) return LINEERR_OPERATIONFAILED;
      std::vector<CtiMediaCapabilityStructure> caps;
      // Record 9 always carries capabilities, record 3 only in its long form. With the short form
      // the list stays empty and the device is given a null pointer with count 0.
      if (type == QLDST_PORT_REGISTRATION_PER_CALL) {
        caps = CapsOf<halvo::features::records::PortRegistrationPerCall>(record);
      } else if (word >= kLongRtpFormVersion) {
        caps = CapsOf<halvo::features::records::UserControlRtpStream>(record);
      }
      BYTE v6[16];
      DWORD v6Port = 0, mode = 0;
      // Takes what the last type 26 request stored. An application that wants IPv6 reception must
      // therefore send type 26 before this request; a later change is not passed on by this call.
      GetIPv6AddressAndMode(v6, &v6Port, &mode);
      using Rtp = halvo::features::records::UserControlRtpStream;
      // Registration per call has no fixed receive address or port, so type 9 passes zeros for
      // both, and for the IPv6 port below. The IPv6 address and the mode go along for both types.
      const DWORD ip = type == QLDST_USER_CONTROL_RTP_STREAM ? record.Dword(Rtp::receiveIp) : 0;
      const DWORD port = type == QLDST_USER_CONTROL_RTP_STREAM ? record.Dword(Rtp::receivePort) : 0;
      DWORD result = 0;
      {
        LineDeviceOpenLock lock(*device);
        result = device->SetUserIPAndRecvPort(ip, port, DWORD(caps.size()), caps.empty() ? nullptr : caps.data(), this,
                                              type == QLDST_USER_CONTROL_RTP_STREAM ? kOpenKindUserRtp : kOpenKindPerCall, v6,
                                              type == QLDST_USER_CONTROL_RTP_STREAM ? v6Port : 0, mode);
      }
      const LONG mapped = MapUserOpenResult(result);
      if (mapped != 0) return mapped;
      scope.Trace(kLevelDetailed, "msg->m_RecieveIP=0x%08X", ip);
      scope.Trace(kLevelDetailed, "msg->m_RecievePort=0x%08X", port);
      // Set only once the device has accepted the open, so a refused request leaves the line's
      // media flags as they were.
      m_MediaStreamEvents.store(true);
      if (type == QLDST_PORT_REGISTRATION_PER_CALL) SetMediaRegisteredPerCall(true);
      return completeNow();
    }
    case QLDST_CTI_PORT_THIRD_PARTY_MONITOR: {
      scope.Trace(kLevelDetailed, "Dev Specific Params, msgType=%ld, dwSize=0x%08X", long(type), size);
      if (!device) return LINEERR_OPERATIONFAILED;
      if (device->GetDeviceType() != kCtiDeviceTypeCtiPort) {
        scope.Error("Device Type is not a CTI Port, deviceType=%ld", long(device->GetDeviceType()));
        return LINEERR_OPERATIONUNAVAIL;
      }
      // The specific reason, such as a device error code, has been logged by then where there was
      // one; the application sees a single general failure.
      if (OpenCTIPortInThirdPartyMode() != 0) return LINEERR_OPERATIONFAILED;
      return completeNow();
    }
    case QLDST_USER_SET_SRTP_ALGORITHM_ID: {
      scope.Trace(kLevelDetailed, "inside of QLDST_USER_SET_SRTP_ALGORITHM_ID");
      ILineProvider* provider = GetProvider();
      if (provider == nullptr || !provider->IsSecureConnection()) {
        scope.Error("Dev Specific set SRTP algorithm id. TSP is not secure : Ext Ver = 0x%08X", word);
        return LINEERR_OPERATIONUNAVAIL;
      }
      // Capped at 64 before it is used for the size check and the allocation. The block must then
      // be exactly the head plus the ids: three ids need 24 + 3 * 4 = 36 bytes.
      const DWORD count = std::min(record.Dword(Srtp::count), kMaxSrtpIds);
      const DWORD element = record.Dword(Srtp::elementSize);
      const DWORD offset = record.Dword(Srtp::listOffset);
      scope.Trace(kLevelDetailed, "m_SRTPAlgorithmCount %d m_SRTP_Fixed_Element_Size %d m_SRTPAlgorithm_Offset 0x%08X",
                  int(record.Dword(Srtp::count)), int(element), offset);
      // Only DWORD elements, all inside the block that came.
      if (element != Srtp::ELEMENT_SIZE || uint64_t(size) != Srtp::HEAD_SIZE + uint64_t(element) * count ||
          !record.Has(offset, size_t(element) * count)) {
        scope.Error("dwSize missmatch 0x%08X total msg size 0x%08X sizeDWORD 0x%08X", size,
                    unsigned(Srtp::HEAD_SIZE + uint64_t(element) * count), unsigned(Srtp::ELEMENT_SIZE));
        return LINEERR_OPERATIONFAILED;
      }
      std::vector<DWORD> ids(count);
      for (DWORD i = 0; i < count; ++i) {
        // The ids start at the offset named in the record, not at a fixed place behind the head;
        // the check above made sure that the whole list lies inside the block.
        ids[i] = record.Dword(offset + size_t(i) * Srtp::ELEMENT_SIZE);
        scope.Trace(kLevelDetailed, "algorithmid is %d", int(ids[i]));
      }
      if (!device) {
        scope.Trace(kLevelDetailed, "m_device is null");
        return LINEERR_OPERATIONFAILED;
      }
      const DWORD deviceType = device->GetDeviceType();
      // A CTI port always qualifies, a route point only while the application controls its RTP
      // itself.
      if (deviceType != kCtiDeviceTypeCtiPort && !(deviceType == kCtiDeviceTypeRoutePoint && IsUserRTPControl())) {
        scope.Trace(kLevelDetailed, "SetSRTPAlgorithmID issued at wrong device type");
        return LINEERR_OPERATIONFAILED;
      }
      if (device->SetSRTPAlgorithmIDs(count, ids.data()) != 0) return LINEERR_OPERATIONFAILED;
      return completeNow();
    }
    case QLDST_SEND_LINE_OPEN: {
      scope.Trace(kLevelDetailed, "inside of QLDST_SEND_LINE_OPEN");
      // The delayed open is for lines whose media the application does not control; under user RTP
      // control the type 3 and 9 requests open the device instead.
      if (IsUserRTPControl()) {
        scope.Error("ChalvoLineDevSpecificSendLineOpen does not supported: Ext Ver = 0x%08X", word);
        return LINEERR_OPERATIONUNAVAIL;
      }
      if (!device) {
        scope.Trace(kLevelDetailed, "m_device is null");
        return LINEERR_OPERATIONFAILED;
      }
      if (device->GetDeviceType() != kCtiDeviceTypeCtiPort) {
        scope.Trace(kLevelDetailed, "ChalvoLineDevSpecificSendLineOpen issued at wrong device type");
        return LINEERR_OPERATIONFAILED;
      }
      DWORD result = 0;
      {
        LineDeviceOpenLock lock(*device);
        // Runs under the device's open lock, like the other opens in this file, so two lines or
        // requests cannot open the same device at once.
        result = device->DelayedOpen(this);
      }
      if (result == 0) return completeNow();
      // Two server codes stand for the same mismatch and share one result. A media id already in
      // use becomes LINEERR_ALLOCATED, and anything else is a general failure.
      if (result == kCtiErrorPortSupportMismatch1 || result == kCtiErrorPortSupportMismatch2) return kResultPortSupportMismatch;
      if (result == kResultMediaIdInUse) return LINEERR_ALLOCATED;
      return LINEERR_OPERATIONFAILED;
    }
    case QLDST_SET_IPV6_ADDRESS_AND_MODE: {
      if (!device || device->GetIPv6Capability() == 0) {
        scope.Error("Dev Specific Set IPv6 Address and Mode unavailable for V4 Devices :%d",
                    device ? int(device->GetIPv6Capability()) : 0);
        return LINEERR_OPERATIONUNAVAIL;
      }
      using V6 = halvo::features::records::SetIPv6AddressAndMode;
      const DWORD mode = record.Dword(V6::ipAddressMode);
      ILineProvider* provider = GetProvider();
      // Only modes 1 and 2 depend on the provider's IPv6 grant. Other values, 0 among them, are
      // stored without that check.
      if ((mode == 1 || mode == 2) && (provider == nullptr || !provider->IsIPv6Granted())) {
        scope.Error("IPv6 is not enabled on Vormex");
        return LINEERR_OPERATIONUNAVAIL;
      }
      BYTE address[16] = {};
      record.Bytes(V6::receiveIPv6Address, address, sizeof address);
      // Nothing is sent to the device here. The values wait in the line until a type 3 or type 9
      // request reads them, which is why the request can complete at once.
      SetIPv6AddressAndMode(address, record.Dword(V6::receivePort), mode);
      scope.Trace(kLevelDetailed, "msg->m_RecievePort=0x%08X", record.Dword(V6::receivePort));
      scope.Trace(kLevelDetailed, "msg->m_IPAddressMode=0x%08X", mode);
      return completeNow();
    }
    default: return LINEERR_OPERATIONUNAVAIL;
  }
  (void)version;
}

// ---- requests the line sends on its device's behalf ----

LONG CQuenfelTSPLine::DevSpecificEarlyOffer(TapiRequestToken& request, const void* params, DWORD size) {
  OVQScope scope("CQuenfelTSPLine::EnableFeatureSupport()", kCategoryGeneral);
  const RecordView record(params, size);
  using F = halvo::features::records::EnableFeatureSupport;
  // Feature type 1 is the only one accepted, with option 0 or 1. Each failed check returns before
  // the token is bound or the device is touched.
  if (record.Dword(F::featureType) != 1) {
    scope.Error("InValid Feature Type - 0x%08X", record.Dword(F::featureType));
    return LINEERR_OPERATIONUNAVAIL;
  }
  std::shared_ptr<ILineDevice> device = GetDevice();
  if (!device || (device->GetDeviceType() != kCtiDeviceTypeCtiPort &&
                  device->GetDeviceType() != kCtiDeviceTypeRoutePoint)) {
    scope.Error("Early Offer Capability Updation is supported only on CTI Port and Route Point");
    return LINEERR_OPERATIONUNAVAIL;
  }
  const DWORD option = record.Dword(F::featureOption);
  if (option > 1) {
    scope.Error("InValid Feature Capability/Option - 0x%08X", option);
    return LINEERR_OPERATIONUNAVAIL;
  }
  const DRV_REQUESTID id = request.Id();
  // The device's setting, asked for through this line: the line's close ends it.
  request.BindTo(GetHandle());
  bool complete = false;
  // The device gets the token by reference and may take it over, so the id was copied first. There
  // are three outcomes: an error is returned as it is; with complete set the answer is queued
  // here; otherwise the id is returned and the completion follows later.
  const LONG result = device->UpdateEarlyOfferSupport(option, request, &complete);
  if (result != 0) return result;
  if (complete) return QueueCompletion(request, 0);
  return static_cast<LONG>(id);
}
