// The line's capability, status and extension-version members: they gather
// what the writers need from the line and its device, then hand over.
#include <cstring>
#include <memory>
#include <utility>

#include "platform/sync/ReadSections.h"
#include "platform/tapi/LineErr.h"
#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/CQuenfelTSPCallList.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/CQuenfelTSPLineList.h"
#include "provider/lines/ILineDevice.h"
#include "provider/lines/ILineProvider.h"
#include "provider/lines/caps/DevCapsImage.h"
#include "provider/lines/caps/ExtVersionNegotiation.h"
#include "provider/lines/caps/LineCapsWriters.h"
#include "provider/lines/caps/LineStatusWriters.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;

namespace {

// The first test that holds decides, so a park or pickup line is classed as such before intercom
// is asked.
halvo::caps::LineKind KindOf(const CQuenfelTSPLine& line) {
  using halvo::caps::LineKind;
  if (line.IsParkDN()) return LineKind::ParkDn;
  if (line.IsPickupGroupDN()) return LineKind::PickupGroup;
  if (line.IsIntercomDN()) return LineKind::Intercom;
  return LineKind::Ordinary;
}

DWORD TypeFlagsOf(halvo::caps::LineKind kind) {
  using halvo::caps::LineKind;
  switch (kind) {
    case LineKind::ParkDn: return 0x1;
    case LineKind::Intercom: return 0x2;
    case LineKind::PickupGroup: return 0x4;
    default: return 0;
  }
}

// What the device-specific area reports: the line's data, its device's last
// registration, and the provider's encoding setting.
halvo::caps::DevCapsExtSource ExtSource(const CQuenfelTSPLine& line, halvo::caps::LineKind kind) {
  halvo::caps::DevCapsExtSource ext;
  LineCapsData data;
  line.GetLineCapsData(&data);
  ext.typeFlags = TypeFlagsOf(kind);
  ext.intercom = kind == halvo::caps::LineKind::Intercom;
  ext.partition = data.partition;
  ext.lineRecordValueA = data.lineRecordValueA;
  ext.lineRecordValueB = data.lineRecordValueB;
  ext.maxCalls = data.maxCalls;
  ext.busyTrigger = data.busyTrigger;
  ext.lineText = data.lineText;
  ext.lineTextUnicode = data.lineTextUnicode;
  ext.voiceMailPilotDn = data.voiceMailPilotDN;
  ext.lineRecordTextC = data.lineRecordTextC;
  ext.lineRecordTextD = data.lineRecordTextD;
  ext.speedDialOverridden = data.speedDialOverridden;
  for (auto [to, from] : {std::pair{&ext.speedDialDb, &data.speedDialDb}, std::pair{&ext.speedDialCurr, &data.speedDialCurr}}) {
    to->dn = from->intercomSpeeddialDN;
    to->name = from->intercomSpeeddialName;
    to->unicodeName = from->unicodeName;
  }
  // Without a provider the setting stays 0, which the writer takes as the regular encoding.
  if (ILineProvider* provider = line.GetProvider()) ext.blockDynamicDevCapsData = provider->GetBlockDynamicDevCapsData();
  if (const std::shared_ptr<ILineDevice> device = line.GetDevice()) {
    ext.hasDevice = true;
    LineDeviceCapsValues values;
    // A false result still leaves hasDevice set: the writer then reports address mode 0 for a
    // device that is gone, instead of the 3 it uses for a line without one.
    ext.device.valid = device->GetLineCapsValues(&values);
    // Filled in whatever valid says, so readers of it have to test valid first.
    ext.device.dndOption = device->GetDNDOption();
    if (ext.device.valid) {
      ext.device.locale = values.locale;
      ext.device.deviceIpAddrMode = values.deviceIpAddrMode;
      ext.device.activeIpAddrMode = values.activeIpAddrMode;
      ext.device.ipV4Addr = values.ipV4Addr;
      std::memcpy(ext.device.ipV6Addr, values.ipV6Addr, sizeof(ext.device.ipV6Addr));
      ext.device.appPolicy = values.appPolicy;
      ext.device.userPolicy = values.userPolicy;
    }
  }
  return ext;
}

halvo::caps::LineCapsSource CapsSource(const CQuenfelTSPLine& line, const LineProviderTexts& texts) {
  halvo::caps::LineCapsSource source;
  source.kind = KindOf(line);
  source.dn = line.GetDirn();
  source.permanentLineId = line.GetPermLineID();
  source.tapiDeviceId = line.GetTAPIDeviceID();
  source.maxCalls = line.GetMaxNumCalls();
  source.mediaRegisteredPerCall = line.IsPerCallPortRegistration();
  if (const std::shared_ptr<ILineDevice> device = line.GetDevice()) {
    source.deviceName = device->GetDeviceName();
    source.deviceType = device->GetDeviceType();
    source.openMode = device->GetCtiOpenMode();
  }
  source.ext = ExtSource(line, source.kind);
  source.rtpMediaPath = texts.rtpMediaPath;
  source.instanceSuffix = texts.instanceSuffix;
  source.productVersion = texts.productVersion;
  source.serverVersion = texts.serverVersion;
  return source;
}

}  // namespace

// Builds the answer afresh from the line on each call and neither reads nor stores the prepared
// image; the overload taking LineProviderTextsSource does that.
LONG CQuenfelTSPLine::GetDevCaps(DWORD, DWORD dwExtVersion, LPLINEDEVCAPS lpLineDevCaps,
                                 const LineProviderTexts& texts) const {
  OVQScope scope("CQuenfelTSPLine::GetDevCaps()", kCategoryGeneral);
  if (lpLineDevCaps == nullptr) {
    scope.Error("lpLineDevCaps is NULL");
    return LINEERR_OPERATIONFAILED;
  }
  return halvo::caps::GetDevCaps(CapsSource(*this, texts), dwExtVersion, lpLineDevCaps);
}

namespace {

// The stamps a prepared image of the line is checked against; read before
// the values, so that an image never holds values older than its stamps.
halvo::caps::DevCapsImageKey ImageKeyOf(const CQuenfelTSPLine& line, uint64_t textsStamp) {
  halvo::caps::DevCapsImageKey key;
  key.line = line.GetCapsGeneration();
  if (const LineDeviceState* state = line.GetDeviceState()) {
    // The device's shared state stands for the device: no reference taken.
    if (!state->gone.load(std::memory_order_acquire)) {
      // Serves as an identity to compare and is not followed through the key. A state marked gone
      // leaves device null and the generation 0, the same as a line without a device.
      key.device = state;
      key.deviceGeneration = state->capsGeneration.load(std::memory_order_acquire);
    }
  } else if (std::shared_ptr<ILineDevice> device = line.GetDevice()) {
    key.device = device.get();
    key.deviceGeneration = device->GetCapsGeneration();
  }
  // Part of the key because it selects the encoding of the device-specific area, so a changed
  // setting makes the old image miss.
  if (ILineProvider* provider = line.GetProvider()) key.blockDynamicDevCapsData = provider->GetBlockDynamicDevCapsData();
  key.texts = textsStamp;
  return key;
}

}  // namespace

// Compares the current stamps with those of the kept image and copies from it on a match.
// Otherwise it builds a new image, publishes it if its stamps can be tracked, and answers from
// that. If the line's generation goes from 5 to 6 while all else stays, the keys differ and the
// next request rebuilds.
LONG CQuenfelTSPLine::GetDevCaps(DWORD, DWORD dwExtVersion, LPLINEDEVCAPS lpLineDevCaps,
                                 const LineProviderTextsSource& texts) const {
  // No trace scope on the way that answers from the image: it is the hot path
  // of applications that poll their lines' capabilities.
  if (lpLineDevCaps == nullptr) {
    OVQScope scope("CQuenfelTSPLine::GetDevCaps()", kCategoryGeneral);
    scope.Error("lpLineDevCaps is NULL");
    return LINEERR_OPERATIONFAILED;
  }
  const halvo::caps::DevCapsImageKey key = ImageKeyOf(*this, texts.stamp);
  {
    // The copy is made under the image's lock: cheaper than sharing the image.
    std::lock_guard<std::mutex> guard(m_DataLock);
    if (m_DevCapsImage && m_DevCapsImage->key == key) {
      return halvo::caps::GetDevCaps(m_DevCapsImage->caps, dwExtVersion, lpLineDevCaps);
    }
  }
  OVQScope scope("CQuenfelTSPLine::GetDevCaps()", kCategoryGeneral);
  scope.Trace(kLevelDetailed, "preparing the capabilities image");
  // Built outside the image's lock: gathering the values takes the line's,
  // the device's and the CTI session's locks.
  auto image = std::make_shared<halvo::caps::DevCapsImage>();
  // The key read at the start is used, not a fresh one. A change that falls during the build then
  // leaves newer values under older stamps, and the next request misses and builds again; a key
  // read afterwards could mark old values as current.
  image->key = key;
  // texts.make is called after a miss, not for an answer from the image. It may be empty, in which
  // case the texts stay at their defaults.
  image->caps = halvo::caps::PrepareDevCaps(CapsSource(*this, texts.make ? texts.make() : LineProviderTexts{}));
  // An image with an uncounted part could go stale unnoticed, so it answers this one request and
  // is dropped.
  if (key.Trackable()) {
    std::shared_ptr<const halvo::caps::DevCapsImage> replaced;
    {
      std::lock_guard<std::mutex> guard(m_DataLock);
      // Keeps the old image alive past the exchange; it is released when replaced leaves its
      // scope, after the wait. That wait is done with m_DataLock free again, so other requests can
      // use the new image meanwhile.
      replaced = std::exchange(m_DevCapsImage, image);
      // Readers without the lock load this raw pointer, while m_DevCapsImage holds the ownership.
      // Setting both under one lock keeps them on the same image when two threads publish at once.
      m_PublishedDevCapsImage.store(image.get(), std::memory_order_seq_cst);
    }
    // A lock-free reader may still be copying the image replaced.
    if (replaced != nullptr) halvo::sync::ProviderReadSections().WaitForReaders();
  }
  return halvo::caps::GetDevCaps(image->caps, dwExtVersion, lpLineDevCaps);
}

// Answers from the published image without m_DataLock and without a reference, so the caller has
// to be inside a read section of ProviderReadSections(), which is what the replacing thread waits
// for. False means not answered: *result is untouched and the request has to go another way.
bool CQuenfelTSPLine::CopyPublishedDevCaps(uint64_t textsStamp, DWORD dwExtVersion, LPLINEDEVCAPS lpLineDevCaps,
                                           LONG* result) const {
  if (lpLineDevCaps == nullptr) return false;
  const halvo::caps::DevCapsImageKey key = ImageKeyOf(*this, textsStamp);
  const halvo::caps::DevCapsImage* image = m_PublishedDevCapsImage.load(std::memory_order_seq_cst);
  // No check for trackable stamps is needed, as an image without them is not published.
  if (image == nullptr || !(image->key == key)) return false;
  *result = halvo::caps::GetDevCaps(image->caps, dwExtVersion, lpLineDevCaps);
  return true;
}

// With the line's members: the line list's library does not link the capability writers.
bool CQuenfelTSPLineList::CopyPublishedDevCaps(DWORD tapiDeviceId, uint64_t textsStamp, DWORD dwExtVersion,
                                               LPLINEDEVCAPS lpLineDevCaps, LONG* result) const {
  const CQuenfelTSPLine* line = m_DeviceIdIndex.Find(tapiDeviceId);
  return line != nullptr && line->CopyPublishedDevCaps(textsStamp, dwExtVersion, lpLineDevCaps, result);
}

LONG CQuenfelTSPLine::GetAddressCaps(DWORD dwAddressID, DWORD, DWORD dwExtVersion, LPLINEADDRESSCAPS lpAddressCaps,
                                     const LineProviderTexts& texts) const {
  OVQScope scope("CQuenfelTSPLine::GetAddressCaps()", kCategoryGeneral);
  if (dwAddressID == 0 && lpAddressCaps == nullptr) scope.Error("lpAddressCaps is NULL");
  return halvo::caps::GetAddressCaps(CapsSource(*this, texts), dwAddressID, dwExtVersion, lpAddressCaps);
}

LONG CQuenfelTSPLine::GetAddressCaps(DWORD dwAddressID, DWORD, DWORD dwExtVersion, LPLINEADDRESSCAPS lpAddressCaps,
                                     const LineProviderTextsSource& texts) const {
  if (dwAddressID == 0 && lpAddressCaps != nullptr) {
    const halvo::caps::DevCapsImageKey key = ImageKeyOf(*this, texts.stamp);
    {
      std::lock_guard<std::mutex> guard(m_DataLock);
      // The copy can be refused even when the keys match; control then falls through and the
      // answer is built from the line's values.
      if (m_AddressCapsImage && m_AddressCapsImage->key == key &&
          halvo::caps::CopyAddressCaps(m_AddressCapsImage->caps, dwExtVersion, lpAddressCaps)) {
        return 0;
      }
    }
    OVQScope scope("CQuenfelTSPLine::GetAddressCaps()", kCategoryGeneral);
    const halvo::caps::LineCapsSource source = CapsSource(*this, texts.make ? texts.make() : LineProviderTexts{});
    if (key.Trackable()) {
      auto image = std::make_shared<halvo::caps::AddressCapsImage>();
      image->key = key;
      image->caps = halvo::caps::PrepareAddressCaps(source);
      // No wait for readers here: this image is copied under the same lock and no raw pointer to
      // it is published.
      std::lock_guard<std::mutex> guard(m_DataLock);
      m_AddressCapsImage = std::move(image);
    }
    return halvo::caps::GetAddressCaps(source, dwAddressID, dwExtVersion, lpAddressCaps);
  }
  return GetAddressCaps(dwAddressID, 0, dwExtVersion, lpAddressCaps, texts.make ? texts.make() : LineProviderTexts{});
}

LONG CQuenfelTSPLine::GetAddressID(LPDWORD lpdwAddressID, DWORD, LPCWSTR lpsAddress, DWORD dwSize) const {
  return halvo::caps::GetAddressID(CapsSource(*this, {}), lpdwAddressID, lpsAddress, dwSize);
}

// Takes the line's state, lets the free function decide without touching the line, and applies the
// outcome after success. A failure leaves both the line and *lpdwExtVersion as they were.
LONG CQuenfelTSPLine::NegotiateExtVersion(DWORD dwHighVersion, DWORD dwLowVersion, LPDWORD lpdwExtVersion) {
  OVQScope scope("CQuenfelTSPLine::NegotiateExtVersion()", kCategoryGeneral);
  if (lpdwExtVersion == nullptr) return LINEERR_OPERATIONFAILED;
  halvo::caps::NegotiationLine state;
  state.selectedVersion = GetExtVersion();
  state.open = IsOpen();
  state.parkOrPickup = IsParkDN() || IsPickupGroupDN();
  state.userRtpControl = IsUserRTPControl();
  const halvo::caps::NegotiationOutcome out = halvo::caps::NegotiateExtVersion(state, dwHighVersion, dwLowVersion);
  if (out.result != 0) {
    scope.Trace(kLevelDetailed, "Can not negotiate the version in specified range, the selected version is 0x%08x",
                state.selectedVersion);
    return out.result;
  }
  // The flags take effect in a negotiation made before a version is selected; afterwards the
  // selected version is just offered again. Delayed open is switched on here but not off, and the
  // RTP state is written when it differs from the present one.
  if (state.selectedVersion == 0 && !state.parkOrPickup) {
    if (out.setDelayedOpen) SetDelayedDeviceOpen(true);
    scope.Trace(kLevelDetailed, "Want RTP Control = %s", out.wantUserRtpControl ? "true" : "false");
    if (out.changeUserRtpControl) SetUserRTPControl(out.wantUserRtpControl);
  }
  *lpdwExtVersion = out.version;
  scope.Trace(kLevelDetailed, "Negotiated version=0x%08X", out.version);
  return 0;
}

LONG CQuenfelTSPLine::SelectExtVersion(DWORD dwExtVersion) {
  OVQScope scope("CQuenfelTSPLine::SelectExtVersion()", kCategoryGeneral);
  // Stored as given, flag bits included. Later negotiations offer this same value back when the
  // range holds it, and a 0 counts there as no selection.
  SetExtVersion(dwExtVersion);
  scope.Trace(kLevelDetailed, "Extension version selected=0x%08X", dwExtVersion);
  return 0;
}

namespace {

// Gathers plain values afresh for each status request; no image is kept here as there is for the
// capabilities.
halvo::caps::LineStatusSource StatusSource(CQuenfelTSPLine& line) {
  halvo::caps::LineStatusSource source;
  source.kind = KindOf(line);
  source.inService = line.IsInService();
  source.lampMode = line.GetLampMode();
  source.selectedExtVersion = line.GetExtVersion();
  if (const std::shared_ptr<ILineDevice> device = line.GetDevice()) source.deviceType = device->GetDeviceType();
  // A route point terminates media itself only once it registers media per call.
  source.mediaTerminationType = line.IsPerCallPortRegistration() ? 2 : 1;
  source.forwardAll = line.GetForwardDestination(0);
  source.forwardBusy = line.GetForwardDestination(1);
  source.forwardNoAnswer = line.GetForwardDestination(2);
  if (const std::shared_ptr<ILineDevice> device = line.GetDevice()) {
    LineDeviceCapsValues values;
    source.device.deviceValid = device->GetLineCapsValues(&values);
    source.device.supportedEncoding = values.supportedEncoding;
    // strnlen bounds the read when the array has no terminator: an array of 10 would give at most
    // 9 characters.
    source.device.altScript.assign(values.altScript, strnlen(values.altScript, sizeof(values.altScript) - 1));
    source.device.dndOption = device->GetDNDOption();
    source.device.dndStatus = device->GetDNDStatus();
  }
  for (const std::shared_ptr<CQuenfelTSPCall>& call : line.GetCallList().GetCalls()) {
    // Empty entries are skipped, so callStates can be shorter than the call list.
    if (call) source.callStates.push_back(call->GetCtiCallState());
  }
  return source;
}

}  // namespace

LONG CQuenfelTSPLine::GetLineDevStatus(LPLINEDEVSTATUS lpLineDevStatus) {
  return halvo::caps::GetLineDevStatus(StatusSource(*this), lpLineDevStatus);
}

LONG CQuenfelTSPLine::GetAddressStatus(DWORD dwAddressID, LPLINEADDRESSSTATUS lpAddressStatus) {
  return halvo::caps::GetAddressStatus(StatusSource(*this), dwAddressID, lpAddressStatus);
}
