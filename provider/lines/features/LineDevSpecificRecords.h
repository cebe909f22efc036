#pragma once
// The layout of every record of the line's own extension requests, as an
// application builds it: byte offsets from the start of its parameter block,
// the width of each text field (NUL included) and the record's size. Every
// record begins with its type (LineDevSpecificTypes.h) and four pad bytes,
// so its own fields begin at 8.
#include <cstddef>

#include "platform/base/Types.h"

namespace halvo::features::records {

inline constexpr size_t kType = 0;
inline constexpr size_t kFirstField = 8;
// A record of nothing but the type and its pad (types 14, 21, 32, 36).
inline constexpr DWORD kBareSize = 8;

// One media capability of records 3 and 9: payload, frames per packet, bit rate.
struct MediaCapability {
  static constexpr size_t payloadCapability = 0, maxFramesPerPacket = 4, bitRate = 8, SIZE = 12;
};
// One count group of records 29 and 30: {flag, first count, second count}.
// Two voice groups, then two fax groups.
struct CountGroup {
  static constexpr size_t flag = 0, firstCount = 4, secondCount = 8, SIZE = 12, GROUPS = 4;
};

struct MsgWaiting {  // 1
  static constexpr size_t lampMode = 8;
  static constexpr DWORD SIZE = 16;
};
struct MsgWaitingDirn {  // 2
  static constexpr size_t lampMode = 8, dirn = 12, DIRN_WIDTH = 25;
  static constexpr DWORD SIZE = 40;
};
struct UserControlRtpStream {  // 3; the short form ends before the capabilities
  static constexpr size_t receiveIp = 8, receivePort = 12, numAffectedLines = 16, affectedLines = 20,
                          mediaCapCount = 60, mediaCaps = 64;
  static constexpr DWORD SHORT_SIZE = 60, SIZE = 280;
};
struct SetStatusMsgs {  // 4
  static constexpr size_t flags = 8;
  static constexpr DWORD SIZE = 16;
};
struct RedirectResetOrigCalled {  // 7
  static constexpr size_t destDirn = 8, DEST_WIDTH = 25;
  static constexpr DWORD SIZE = 40;
};
struct RedirectSetOrigCalled {  // 8
  static constexpr size_t destDirn = 8, setOriginalCalledTo = 33, DEST_WIDTH = 25;
  static constexpr DWORD SIZE = 64;
};
struct PortRegistrationPerCall {  // 9
  static constexpr size_t numAffectedLines = 8, affectedLines = 12, mediaCapCount = 52, mediaCaps = 56;
  static constexpr DWORD SIZE = 272;
};
struct SetRtpParamsForCall {  // 10
  static constexpr size_t rtpDestAddress = 8, rtpDestPort = 12;
  static constexpr DWORD SIZE = 16;
};
struct Join {  // 11
  static constexpr size_t callIdCount = 8, callIds = 12;
  static constexpr DWORD SIZE = 72;
};
struct RedirectFacCmc {  // 12 and 13
  static constexpr size_t destDirn = 8, DEST_WIDTH = 49, fac = 57, cmc = 74, CODE_WIDTH = 17;
  static constexpr DWORD SIZE = 96;
};
struct Acquire {  // 15 and 16
  static constexpr size_t deviceName = 8, DEVICE_NAME_WIDTH = 16;
  static constexpr DWORD SIZE = 24;
};
struct SetSrtpAlgorithmIds {  // 17; the id list follows the head
  static constexpr size_t count = 8, elementSize = 12, listOffset = 16, HEAD_SIZE = 24;
  static constexpr DWORD SIZE = 24, ELEMENT_SIZE = 4;
};
struct StartCallMonitoring {  // 19
  static constexpr size_t permanentLineId = 8, monitorMode = 12, tone = 16;
  static constexpr DWORD SIZE = 24;
};
struct StartCallRecording {  // 20
  static constexpr size_t tone = 8;
  static constexpr DWORD SIZE = 16;
};
struct SetIntercomSpeeddial {  // 22
  static constexpr size_t overrideSpeeddial = 8, speeddialDN = 12, speeddialName = 37, TEXT_WIDTH = 25,
                          unicodeSpeeddialName = 62, UNICODE_UNITS = 25;
  static constexpr DWORD SIZE = 112;
};
struct RedirectWithFeaturePriority {  // 24
  static constexpr size_t featurePriority = 8, destDirn = 12, DEST_WIDTH = 25;
  static constexpr DWORD SIZE = 40;
};
struct SetRtpParamsForCallIPv6 {  // 25
  static constexpr size_t rtpDestIPv6Address = 8, rtpDestPort = 24;
  static constexpr DWORD SIZE = 32;
};
struct SetIPv6AddressAndMode {  // 26
  static constexpr size_t receiveIPv6Address = 8, receivePort = 24, ipAddressMode = 28;
  static constexpr DWORD SIZE = 32;
};
struct SetupTransferWithoutMedia {  // 27
  static constexpr size_t noAnswerTimeout = 8, calledParty = 12, CALLED_WIDTH = 25;
  static constexpr DWORD SIZE = 40;
};
struct DirectTransfer {  // 28
  static constexpr size_t callIdToTransfer = 8;
  static constexpr DWORD SIZE = 16;
};
struct SetMsgSummary {  // 29
  static constexpr size_t lampMode = 8, countGroups = 12;
  static constexpr DWORD SIZE = 64;
};
struct SetMsgSummaryDirn {  // 30
  static constexpr size_t lampMode = 8, dirn = 12, DIRN_WIDTH = 25, countGroups = 40;
  static constexpr DWORD SIZE = 88;
};
struct RegisterPickupGroup {  // 31
  static constexpr size_t pickupGroupDN = 8, DN_WIDTH = 49, pickupGroupPartition = 57, PARTITION_WIDTH = 64;
  static constexpr DWORD SIZE = 128;
};
struct CallPickup {  // 33
  static constexpr size_t pickupType = 8, pickupDN = 12, DN_WIDTH = 49;
  static constexpr DWORD SIZE = 64;
};
struct PlayTone {  // 34
  static constexpr size_t tone = 8, toneDirection = 12;
  static constexpr DWORD SIZE = 16;
};
struct StartSendMediaToBib {  // 35
  static constexpr size_t ivrDN = 8, cgpnToIvr = 57, DN_WIDTH = 49;
  static constexpr DWORD SIZE = 112;
};
struct UpdateMonitorMode {  // 37
  static constexpr size_t monitorMode = 8, tone = 12;
  static constexpr DWORD SIZE = 16;
};
struct EnableFeatureSupport {  // 38
  static constexpr size_t featureType = 8, featureOption = 12;
  static constexpr DWORD SIZE = 16;
};
struct SetDumpDataFlag {  // 0xFFFFFF00: four switches side by side
  static constexpr size_t blockDynamicData = 8, blockDynamicDevCapsData = 12, callDevSpecificEvtToFire = 16,
                          blockDynamicPhoneCapsData = 20;
  static constexpr DWORD SIZE = 24;
};

// The one record of the extension's line features: do not disturb (feature 26).
struct DoNotDisturbFeature {
  static constexpr size_t operation = 8;
  static constexpr DWORD SIZE = 16;
};

}  // namespace halvo::features::records
