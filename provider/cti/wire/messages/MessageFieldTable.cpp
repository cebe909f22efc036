#include "provider/cti/wire/messages/MessageFieldTable.h"

#include "provider/cti/wire/JyrFraming.h"
#include "provider/cti/wire/SharedStructures.h"

namespace {

// Bytes a field occupies in the fixed part.
size_t FieldSize(JyrField kind) {
  switch (kind) {
    case JyrField::Dword:
    case JyrField::Hex:
    case JyrField::Bool:
    case JyrField::Reserved:
    case JyrField::CallState:
      return 4;
    case JyrField::DeviceHandle:
    case JyrField::CallHandle:
    case JyrField::GlobalCallHandle:
    case JyrField::RtpAddress:
    case JyrField::String:
    case JyrField::Bytes:
    case JyrField::PassThroughData:
    case JyrField::UserData:
    case JyrField::HexAddress:
      return 8;
    case JyrField::DeviceInfo:
    case JyrField::Capabilities:
    case JyrField::PartyDnInfo:
    case JyrField::FeatureParty:
    case JyrField::FeatureRedirect:
    case JyrField::IPv6Address:
    case JyrField::DeviceFilter:
      return 12;
    case JyrField::WordText:
    case JyrField::DwordArray:
    case JyrField::DeviceInfoArray:
    case JyrField::LineInfoArray:
    case JyrField::AddrModeArray:
    case JyrField::ParkDnArray:
    case JyrField::SnapshotArray:
    case JyrField::MediaCaps:
      return 16;
  }
  return 4;
}

void DecodeItem(JyrParser& in, const JyrFieldSpec& field) {
  const size_t pos = field.offset;
  switch (field.kind) {
    case JyrField::String: jyrGetString(in, pos); break;
    case JyrField::Bytes:
    case JyrField::PassThroughData:
    case JyrField::UserData:
    case JyrField::HexAddress: jyrGetByteArray(in, pos); break;
    case JyrField::WordText:
    case JyrField::DwordArray: jyrGetArray(in, pos); break;
    case JyrField::DeviceInfo: jyrGetDeviceInfo(in, pos); break;
    case JyrField::DeviceInfoArray: jyrGetDeviceInfoArray(in, pos); break;
    case JyrField::LineInfoArray: jyrGetLineInfo(in, pos); break;
    case JyrField::AddrModeArray: jyrGetDeviceAddrModeArray(in, pos); break;
    case JyrField::Capabilities: jyrGetCapabilitiesInfo(in, pos); break;
    case JyrField::PartyDnInfo: jyrGetPartyDNInfo(in, pos); break;
    case JyrField::FeatureParty: jyrGetFeaturePartyInfo(in, pos); break;
    case JyrField::FeatureRedirect: jyrGetFeatureRedirectInfo(in, pos); break;
    case JyrField::IPv6Address: jyrGetIPv6Address(in, pos); break;
    default: break;  // scalars and request-only kinds have no item
  }
}

DWORD DecodeBase(JyrParser& in, JyrBase base) {
  switch (base) {
    case JyrBase::Response: return jyrGetResponse(in);
    case JyrBase::DeviceResponse: return jyrGetDeviceResponse(in);
    case JyrBase::ProviderEvent: return jyrGetMessageBase(in);
    case JyrBase::DeviceEvent: return jyrGetDeviceEvent(in);
    case JyrBase::Request:
    case JyrBase::EnumerationRequest:
    case JyrBase::DeviceRequest:
      break;  // requests are never decoded
  }
  in.Fail();
  return JYR_RESULT_MALFORMED;
}

}  // namespace

DWORD jyrDecodeBySpec(JyrParser& in, const JyrMessageSpec& spec) {
  DecodeBase(in, spec.base);
  const size_t fixedEnd = JYR_HEADER_SIZE + spec.fixedSize;
  jyrBeginFixedPart(in, fixedEnd);
  for (const JyrFieldSpec& field : spec.fields) jyrGetDWORDs(in, field.offset, FieldSize(field.kind) / 4);
  if (spec.decodeOrder.empty()) {
    for (const JyrFieldSpec& field : spec.fields) {
      if (in.Malformed()) break;
      DecodeItem(in, field);
    }
  } else {
    for (BYTE index : spec.decodeOrder) {
      if (in.Malformed()) break;
      if (index < spec.fields.size()) DecodeItem(in, spec.fields[index]);
    }
  }
  const DWORD result = jyrFinishParsed(in, fixedEnd);
  if (result == 0 && spec.rewriteLength) {
    // The length rule of the frame, applied to the parsed copy.
    const uint64_t length = uint64_t(in.ParsedDword(JYR_OFF_HEADER_SIZE)) + in.ParsedDword(JYR_OFF_FIXED_SIZE) +
                            in.ParsedDword(JYR_OFF_VARIABLE_SIZE) - JYR_DUMMY_HEADER_SIZE;
    in.SetParsedDword(JYR_OFF_LEN, static_cast<DWORD>(length));
  }
  return in.Result();
}

JyrRecordRange jyrRecordsOf(const JyrMessageView& msg, const JYR_Array& array, size_t recordSize) {
  JyrRecordRange range;
  range.first = array.dwOffset;
  range.stride = array.dwElementSize;
  if (array.dwElementCount == 0) return range;
  if (array.dwOffset == 0 || array.dwElementSize < recordSize || !msg.Has(array.dwOffset, 0)) {
    range.complete = false;
    return range;
  }
  // Elements whose whole record lies inside the message.
  const uint64_t room = msg.Length() - array.dwOffset;
  uint64_t fit = 0;
  if (room >= recordSize) fit = (room - recordSize) / array.dwElementSize + 1;
  range.count = static_cast<DWORD>(fit < array.dwElementCount ? fit : array.dwElementCount);
  range.complete = range.count == array.dwElementCount;
  return range;
}
