// The called party of a consultation from an application's call parameters:
// the called party, replaced by a 49-byte device-specific area from
// extension version 0x50002, cut to 48 characters, and nothing read outside
// the structure's dwTotalSize.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "provider/cti/session/requests/CtiRequestTypes.h"
#include "provider/lines/conference/LineConferenceSupport.h"

namespace {

// LINECALLPARAMS with the called party and device-specific area behind it;
// totalCut shortens dwTotalSize by that many bytes.
std::vector<DWORD> Params(const std::u16string& called, const std::string& devSpecific, size_t devSize,
                          DWORD totalCut = 0) {
  const size_t calledBytes = called.empty() ? 0 : 2 * (called.size() + 1);
  const size_t total = sizeof(LINECALLPARAMS) + calledBytes + devSize;
  std::vector<DWORD> buffer((total + 3) / 4, 0);
  auto* p = reinterpret_cast<LINECALLPARAMS*>(buffer.data());
  auto* bytes = reinterpret_cast<uint8_t*>(buffer.data());
  p->dwTotalSize = DWORD(total) - totalCut;
  if (calledBytes) {
    p->dwCalledPartyOffset = sizeof(LINECALLPARAMS);
    p->dwCalledPartySize = DWORD(calledBytes);
    std::memcpy(bytes + sizeof(LINECALLPARAMS), called.c_str(), calledBytes);
  }
  if (devSize) {
    p->dwDevSpecificOffset = DWORD(sizeof(LINECALLPARAMS) + calledBytes);
    p->dwDevSpecificSize = DWORD(devSize);
    std::memcpy(bytes + p->dwDevSpecificOffset, devSpecific.data(), std::min(devSize, devSpecific.size()));
  }
  return buffer;
}

TEST(ConsultDestination, FromTheCalledPartyOrTheDeviceSpecificArea) {
  struct Case {
    const char* name;
    std::vector<DWORD> params;
    DWORD version;
    bool useCalledParty;
    std::string want;
  };
  const std::string longNumber(60, '7');
  const Case cases[] = {
      {"called party", Params(u"5551002", "", 0), 0x40000, true, "5551002"},
      {"device-specific area wins", Params(u"5551002", "5551003", 49), 0x50002, true, "5551003"},
      {"device-specific area before its version", Params(u"5551002", "5551003", 49), 0x50001, true, "5551002"},
      {"an area of another size is ignored", Params(u"5551002", "5551003", 48), 0x90000, true, "5551002"},
      {"a transfer takes only the area", Params(u"5551002", "", 0), 0x90000, false, ""},
      {"a long called party is cut", Params(std::u16string(longNumber.begin(), longNumber.end()), "", 0), 0x40000,
       true, std::string(48, '7')},
      {"a long area is cut", Params(u"", std::string(49, '8'), 49), 0x90000, true, std::string(48, '8')},
      {"an area past the structure's end is not read", Params(u"", "5551003", 49, 1), 0x90000, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CtiCallAddressInfo address;
    halvo::lines::conference::ConsultDestination(reinterpret_cast<const LINECALLPARAMS*>(c.params.data()), c.version,
                                                 c.useCalledParty, &address);
    EXPECT_EQ(std::string(address.DestAddress), c.want);
  }
  // Offsets whose 32-bit sum with the size wraps to a small number lie far outside.
  for (const auto& [offset, size] : {std::pair<DWORD, DWORD>{0xFFFFFFF0, 0x20}, {0xFFFFFFFE, 0x10}}) {
    std::vector<DWORD> wrapping = Params(u"5551002", "", 0);
    auto* p = reinterpret_cast<LINECALLPARAMS*>(wrapping.data());
    p->dwCalledPartyOffset = offset;
    p->dwCalledPartySize = size;
    CtiCallAddressInfo address;
    halvo::lines::conference::ConsultDestination(p, 0x40000, true, &address);
    EXPECT_EQ(std::string(address.DestAddress), "") << std::hex << offset;
  }
  CtiCallAddressInfo none;
  halvo::lines::conference::ConsultDestination(nullptr, 0x90000, true, &none);
  EXPECT_EQ(none.DestAddress[0], 0);
}

}  // namespace
