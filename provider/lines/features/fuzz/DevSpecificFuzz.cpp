// Arbitrary device-specific records from an application: the admission and
// every bounded read behind it, on every line kind and extension version.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "provider/lines/features/DevSpecificRules.h"
#include "provider/lines/features/DialString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvo::features;
  if (size < 5) return 0;
  DevSpecificRequest request;
  request.kind = static_cast<LineKind>(data[0] % 4);
  std::memcpy(&request.extVersion, data + 1, 4);
  request.inService = (data[0] & 0x10) != 0;
  // The record lives in a block of its own size, so a read past it is caught.
  std::vector<uint8_t> record(data + 5, data + size);
  request.params = record.empty() ? nullptr : record.data();
  request.size = static_cast<DWORD>(record.size());
  const LONG result = DevSpecificAdmission(request);
  const RecordView view(request.params, record.size());
  if (result == 0) {
    // An admitted record's fields are all readable within its size.
    for (size_t offset = 0; offset + 4 <= record.size(); offset += 4) (void)view.Dword(offset);
    std::string text;
    for (size_t offset = 8; offset < record.size(); ++offset) (void)view.Text(offset, 25, 24, &text);
    using Speeddial = records::SetIntercomSpeeddial;
    (void)view.Text16(Speeddial::unicodeSpeeddialName, Speeddial::UNICODE_UNITS);
  }
  (void)StatusMessageFlagsAdmission(view.Dword(records::SetStatusMsgs::flags), request.extVersion);
  std::string address(record.begin(), record.end());
  (void)PrescanDestinationAddress(&address);
  std::vector<uint8_t> answer(std::max<size_t>(sizeof(VARSTRING), record.size() % 64 + 1), 0);
  if (answer.size() >= sizeof(VARSTRING)) {
    VARSTRING head{};
    head.dwTotalSize = static_cast<DWORD>(answer.size());
    std::memcpy(answer.data(), &head, sizeof head);
    (void)FillTextVarString(reinterpret_cast<VARSTRING*>(answer.data()), std::u16string(u"p:1234"), 1);
  }
  return 0;
}
