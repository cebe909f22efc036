#pragma once
// The admission rules of the line's device-specific requests, as data and a
// pure decision: which request types exist, which line kinds and extension
// versions each needs, the exact size of each record, and what a record
// must hold before any of its fields is used. The line applies them before
// it reads a record; tests and the fuzz target run them without a line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/base/Types.h"
#include "provider/lines/features/LineDevSpecificRecords.h"
#include "provider/lines/features/LineDevSpecificTypes.h"
#include "provider/foundation/ExtVersions.h"
#include "provider/foundation/ProviderResults.h"

namespace halvo::features {

enum class LineKind : uint8_t { Ordinary, Intercom, Pickup, Park };

// Which line kinds a type is open to.
enum class KindGate : uint8_t {
  NotIntercomOrPickup,  // refused on intercom and pickup lines
  IntercomOnly,
  PickupOnly,
  Any,
};

// How an accepted request is completed.
enum class Completion : uint8_t { AtOnce, Line, Call, Device, Provider, Refused };

struct DevSpecificType {
  DWORD type;
  DWORD size;  // the record's exact size; 0: the request reads no record
  KindGate gate;
  DWORD minVersion;  // compared with the version word's low 30 bits
  bool needsUserRtp;  // bit 31 of the version word
  Completion completion;
};

inline constexpr DWORD kDumpDataFlagType = QLDST_SET_DUMP_DATA_FLAG;
inline constexpr DWORD kMaxMediaCaps = 18;
inline constexpr DWORD kMaxJoinCalls = 14;
// The do-not-disturb feature of TSPI_lineDevSpecificFeature.
inline constexpr DWORD kFeatureDoNotDisturb = 26;
inline constexpr DWORD kDoNotDisturbRecordSize = records::DoNotDisturbFeature::SIZE;

// The row of a type; null for an invalid type (0, 5, 39 and above but 0xFFFFFF00).
const DevSpecificType* FindDevSpecificType(DWORD type);

// Bounded little-endian reads of an application's record: a field that does
// not lie inside the record reads as absent, never beyond it.
class RecordView {
 public:
  RecordView(const void* data, size_t size) : m_Data(static_cast<const uint8_t*>(data)), m_Size(data ? size : 0) {}
  size_t Size() const { return m_Size; }
  bool Has(size_t offset, size_t width) const { return offset <= m_Size && width <= m_Size - offset; }
  // 0 when the field is not inside the record.
  DWORD Dword(size_t offset) const;
  // A text field of width bytes that must end with a NUL inside its width
  // and hold at most maxChars characters; false (out untouched) otherwise.
  bool Text(size_t offset, size_t width, size_t maxChars, std::string* out) const;
  // A UTF-16 field of width units, read up to its NUL or its width.
  std::u16string Text16(size_t offset, size_t units) const;
  // width raw bytes into out; zeros when the field is not inside the record.
  void Bytes(size_t offset, uint8_t* out, size_t width) const {
    if (Has(offset, width)) {
      for (size_t i = 0; i < width; ++i) out[i] = m_Data[offset + i];
    } else {
      for (size_t i = 0; i < width; ++i) out[i] = 0;
    }
  }

 private:
  const uint8_t* m_Data;
  size_t m_Size;
};

struct DevSpecificRequest {
  LineKind kind = LineKind::Ordinary;
  DWORD addressId = 0;
  DWORD extVersion = 0;  // the whole negotiated word
  bool inService = true;
  const void* params = nullptr;
  DWORD size = 0;
};

// The refusal before the type's own handler runs, or 0 to hand it on. Order:
// park line, address id, no extension version, no record, a record too short
// for its type, an invalid type, the line kind, the type's version and
// preconditions, the record's exact size, then what the record must hold.
LONG DevSpecificAdmission(const DevSpecificRequest& request);

// The size the record of a type must have on a line of the version word
// (type 3 has a short form on older versions; type 17 carries its list).
// 0 when no size fits (type 17 with a malformed head).
DWORD ExpectedRecordSize(const DevSpecificType& row, DWORD extVersion, const RecordView& record);

// TAPI lamp modes to the server's message-waiting lamp values.
DWORD LampModeToCti(DWORD lampMode);

// The status-message flags a record may set, checked as a whole: 0 when
// every bit is allowed at the version, else the refusal (nothing applied).
LONG StatusMessageFlagsAdmission(DWORD flags, DWORD extVersion);

}  // namespace halvo::features
