// Line capabilities, status and extension versions end to end: the
// provider library driven through the host against the simulator's devices,
// for an ordinary line of a phone. Device-id requests find the line by its
// TAPI line id, handle requests by the open line's handle; ids and handles
// that name no line are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/LineStructs.h"
#include "provider/core/tests/PopulationHostFixture.h"

namespace {

using halvo::tapi::TspiTable;
using namespace provider_host_test;

// Two devices of one line each give the TAPI line ids 0 and 1, so kDevices itself is the first id
// that names no line.
constexpr uint32_t kDevices = 2;

// DevCaps and AddressCaps ask by device id and work on lines that were never opened. The status
// and extension-select calls go by handle, so those tests open the line first and fetch its handle
// with HandleOf.
class LineCapsEndToEnd : public PopulationHost {
 protected:
  void SetUp() override {
    // A fatal failure inside Start only returns from Start. Without this wrapper SetUp would go on
    // with a host that never came up.
    ASSERT_NO_FATAL_FAILURE(Start(PhonesOfOneLine(kDevices), "linecaps-e2e"));
    ASSERT_EQ(init_.numLines, kDevices);
  }

  Filled DevCaps(DWORD device, DWORD size, DWORD extVersion = 0) {
    return Fill("TSPI_lineGetDevCaps", size, [&](const TspiTable& t, void* buffer) {
      return t.TSPI_lineGetDevCaps(device, 0x20001, extVersion, static_cast<LINEDEVCAPS*>(buffer));
    });
  }
  Filled AddressCaps(DWORD device, DWORD address, DWORD size) {
    return Fill("TSPI_lineGetAddressCaps", size, [&](const TspiTable& t, void* buffer) {
      return t.TSPI_lineGetAddressCaps(device, address, 0x20001, 0, static_cast<LINEADDRESSCAPS*>(buffer));
    });
  }
  // Gives null when the host has no such line. Null is itself a handle the provider refuses, so a
  // wrong device number shows up as LINEERR_INVALLINEHANDLE.
  HDRVLINE HandleOf(DWORD device) {
    const auto line = host_->Line(device);
    return line ? line->hdLine : nullptr;
  }
};

// Line 0 is the one line of device 0; the provider numbers its lines in
// directory-number order.
TEST_F(LineCapsEndToEnd, LineDevCapsWithTooSmallExactAndLargerBuffers) {
  const std::string dn = parlowsim::SimPopulation::LineDN(0, 0);
  const std::u16string provider = u"HalvoTSP001.TSP: Halvo IP PBX Service Provider Ver. 8.5(1.7)";
  // The device classes of a phone: "tapi/line", "tapi/phone" and the empty end.
  const std::u16string classes(u"tapi/line\0tapi/phone\0", 21);
  // The name is built from the simulator's own device name and directory number, so it follows the
  // population instead of fixing a text here.
  const std::u16string lineName = u"Halvo Line: [" + U16(parlowsim::SimPopulation::DeviceName(0)) + u"] (" +
                                  U16(dn) + u")";
  // The switch information is the server's version text, whatever it is.
  const Filled probe = DevCaps(0, 4096);
  ASSERT_EQ(probe.result, 0);
  // Only the switch text's size is taken from the provider's answer. The other sizes are worked
  // out here, so the needed size is still checked against an independent sum.
  const DWORD switchBytes = probe.Word(offsetof(LINEDEVCAPS, dwSwitchInfoSize));
  // Sizes are in bytes of UTF-16 with one terminator added. The provider text has 60 characters,
  // giving 61 * 2 = 122; the class list has 21 with its inner zeros, giving 22 * 2 = 44, where the
  // added zero is the empty string that ends the list.
  const DWORD providerBytes = DWORD(provider.size() + 1) * 2, classBytes = DWORD(classes.size() + 1) * 2,
              nameBytes = DWORD(lineName.size() + 1) * 2;
  // 252 is the fixed part of LINEDEVCAPS; the texts follow it in this order without gaps.
  const DWORD needed = 252 + providerBytes + classBytes + nameBytes + switchBytes;

  struct Case {
    DWORD size;
    LONG result;
    DWORD neededSize, usedSize;
    // True only where the whole of the texts fits, so that their offsets and contents can be
    // compared.
    bool texts;
  };
  // The sizes sit on both sides of each limit. At 251 the fixed part does not fit and the call
  // fails, yet the full needed size is told. At 252 the call succeeds with no text. One byte short
  // of the full size drops just the last text, the switch information, and a larger buffer leaves
  // the used size at what was needed.
  const Case cases[] = {
      {251, LINEERR_STRUCTURETOOSMALL, needed, 0, false},
      {252, 0, needed, 252, false},
      {needed - 1, 0, needed, 252 + providerBytes + classBytes + nameBytes, false},
      {needed, 0, needed, needed, true},
      {needed + 300, 0, needed, needed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const Filled f = DevCaps(0, c.size);
    EXPECT_TRUE(f.guardIntact);
    EXPECT_EQ(f.result, c.result);
    const LINEDEVCAPS caps = As<LINEDEVCAPS>(f.bytes);
    EXPECT_EQ(caps.dwTotalSize, c.size);
    EXPECT_EQ(caps.dwNeededSize, c.neededSize);
    EXPECT_EQ(caps.dwUsedSize, c.usedSize);
    // A refused call fills in nothing but the sizes, so the fields below have no values to
    // compare.
    if (c.result != 0) continue;
    EXPECT_EQ(caps.dwStringFormat, 1u);
    EXPECT_EQ(caps.dwAddressModes, 1u);
    EXPECT_EQ(caps.dwNumAddresses, 1u);
    EXPECT_EQ(caps.dwBearerModes, 3u);
    EXPECT_EQ(caps.dwMediaModes, 4u);  // interactive voice: a phone not opened first party
    EXPECT_EQ(caps.dwGenerateToneModes, 8u);
    EXPECT_EQ(caps.dwGenerateDigitModes, 2u);
    EXPECT_EQ(caps.dwMonitorDigitModes, 2u);
    EXPECT_EQ(caps.dwDevCapFlags, 0u);
    EXPECT_EQ(caps.dwMaxNumActiveCalls, 1u);
    EXPECT_EQ(caps.dwAnswerMode, 4u);
    EXPECT_EQ(caps.dwRingModes, 1u);
    EXPECT_EQ(caps.dwLineStates, 0x20EF2u);
    EXPECT_EQ(caps.dwLineFeatures, 0x8Du);
    EXPECT_EQ(caps.dwDevSpecificSize, 0u);
    if (c.texts) {
      EXPECT_EQ(caps.dwProviderInfoOffset, 252u);
      EXPECT_EQ(f.Text16(offsetof(LINEDEVCAPS, dwProviderInfoSize), offsetof(LINEDEVCAPS, dwProviderInfoOffset)),
                provider);
      // Each offset is the end of the text before it: the classes start at 252 + 122 = 374 and the
      // line name at 374 + 44 = 418.
      EXPECT_EQ(caps.dwDeviceClassesOffset, 252u + providerBytes);
      EXPECT_EQ(caps.dwDeviceClassesSize, classBytes);
      EXPECT_EQ(caps.dwLineNameOffset, 252u + providerBytes + classBytes);
      EXPECT_EQ(f.Text16(offsetof(LINEDEVCAPS, dwLineNameSize), offsetof(LINEDEVCAPS, dwLineNameOffset)), lineName);
      EXPECT_EQ(caps.dwSwitchInfoOffset, 252u + providerBytes + classBytes + nameBytes);
    } else {
      // Each text goes in while it fits; the rest are left out and told.
      EXPECT_EQ(caps.dwProviderInfoSize, c.usedSize > 252 ? providerBytes : 0u);
      EXPECT_EQ(caps.dwSwitchInfoSize, 0u);
    }
  }
}

TEST_F(LineCapsEndToEnd, AddressCapsOfTheOneAddress) {
  const std::string dn = parlowsim::SimPopulation::LineDN(1, 0);
  // 4096 bytes leave room for everything, so this answer serves as the reference for the sizes and
  // bytes of the cases below.
  const Filled probe = AddressCaps(1, 0, 4096);
  ASSERT_EQ(probe.result, 0);
  const LINEADDRESSCAPS full = As<LINEADDRESSCAPS>(probe.bytes);
  // 228 is the fixed part. Needing more shows that variable data, the address text among it,
  // follows the structure.
  ASSERT_GT(full.dwNeededSize, 228u);
  EXPECT_EQ(full.dwUsedSize, full.dwNeededSize);
  EXPECT_EQ(full.dwLineDeviceID, 1u);
  EXPECT_EQ(probe.Text16(offsetof(LINEADDRESSCAPS, dwAddressSize), offsetof(LINEADDRESSCAPS, dwAddressOffset)),
            U16(dn));

  struct Case {
    DWORD address, size;
    LONG result;
  };
  // The row for address 1 has the ample buffer, so its refusal can come only from the address id
  // and not from the size.
  const Case cases[] = {
      {0, 227, LINEERR_STRUCTURETOOSMALL},
      {0, full.dwNeededSize, 0},
      {0, full.dwNeededSize + 100, 0},
      {1, 4096, LINEERR_INVALADDRESSID},  // one address per line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.address << "/" << c.size);
    const Filled f = AddressCaps(1, c.address, c.size);
    EXPECT_TRUE(f.guardIntact);
    EXPECT_EQ(f.result, c.result);
    if (c.address == 0) {
      // Offset 4 is dwNeededSize. Even the refused 227-byte buffer is told the full size, so a
      // caller can allocate once and ask again.
      EXPECT_EQ(f.Word(4), full.dwNeededSize);
    }
    // What fits is the same structure whatever the buffer's size (dwTotalSize aside).
    if (c.result == 0) {
      EXPECT_TRUE(std::equal(f.bytes.begin() + 4, f.bytes.begin() + full.dwNeededSize, probe.bytes.begin() + 4));
    }
  }
}

TEST_F(LineCapsEndToEnd, ExtensionVersionsAreNegotiatedAndSelected) {
  auto negotiate = [&](DWORD device, DWORD low, DWORD high, DWORD* version) {
    return host_->CallSync("TSPI_lineNegotiateExtVersion", [&](const TspiTable& t) {
      return t.TSPI_lineNegotiateExtVersion(device, 0x20001, low, high, version);
    });
  };
  DWORD version = 0;
  EXPECT_EQ(negotiate(0, 0x10000, 0x20000, &version), 0);
  // The provider settles on the top of the offered range, 0x10000 to 0x20000.
  EXPECT_EQ(version, 0x20000u);
  // Cleared so that the check after the refused call shows that no version was written, not the
  // 0x20000 left by the call before.
  version = 0;
  EXPECT_EQ(negotiate(kDevices + 3, 0x10000, 0x20000, &version), LINEERR_BADDEVICEID);
  EXPECT_EQ(version, 0u);

  // Negotiation above went by device id with the line closed; selecting a version takes a handle,
  // which needs an open line.
  ASSERT_EQ(host_->OpenLine(0), 0);
  const HDRVLINE hd = HandleOf(0);
  EXPECT_EQ(host_->CallSync("TSPI_lineSelectExtVersion",
                            [&](const TspiTable& t) { return t.TSPI_lineSelectExtVersion(hd, 0x20000); }),
            0);
  EXPECT_EQ(host_->CloseLine(0), 0);
}

TEST_F(LineCapsEndToEnd, LineAndAddressStatusOfAnOpenLine) {
  ASSERT_EQ(host_->OpenLine(0), 0);
  // LINEDEVSTATUS: nothing is written to less than the fixed part but the size it needs.
  struct Case {
    DWORD size;
    LONG result;
  };
  const Case devStatus[] = {{87, LINEERR_STRUCTURETOOSMALL}, {88, 0}, {4096, 0}};
  DWORD needed = 0;
  for (const Case& c : devStatus) {
    SCOPED_TRACE(c.size);
    std::vector<uint8_t> bytes;
    EXPECT_EQ(host_->GetLineDevStatus(0, &bytes, c.size), c.result);
    const LINEDEVSTATUS s = As<LINEDEVSTATUS>(bytes);
    if (c.result != 0) {
      // Here the refused call tells the fixed size of 88, unlike the device capabilities, where a
      // refused call tells the full size.
      EXPECT_EQ(s.dwNeededSize, 88u);
      EXPECT_EQ(s.dwUsedSize, 0u);
      continue;
    }
    // The first accepted call, with 88 bytes, sets the value that the 4096-byte call must repeat:
    // the needed size does not depend on the buffer.
    if (needed == 0) needed = s.dwNeededSize;
    EXPECT_EQ(s.dwNeededSize, needed);
    EXPECT_LE(s.dwUsedSize, c.size);
    EXPECT_EQ(s.dwNumActiveCalls, 0u);
    EXPECT_EQ(s.dwNumOnHoldCalls, 0u);
  }
  std::vector<uint8_t> exact;
  EXPECT_EQ(host_->GetLineDevStatus(0, &exact, needed), 0);
  EXPECT_EQ(As<LINEDEVSTATUS>(exact).dwUsedSize, needed);

  std::vector<uint8_t> address;
  ASSERT_EQ(host_->GetAddressStatus(0, 0, &address), 0);
  const LINEADDRESSSTATUS a = As<LINEADDRESSSTATUS>(address);
  EXPECT_EQ(a.dwNumActiveCalls, 0u);
  EXPECT_EQ(a.dwUsedSize, a.dwNeededSize);
  std::vector<uint8_t> tooSmall;
  // The fixed part of LINEADDRESSSTATUS is sixteen DWORDs, 64 bytes, so 63 is one byte too few.
  EXPECT_EQ(host_->GetAddressStatus(0, 0, &tooSmall, 63), LINEERR_STRUCTURETOOSMALL);
  EXPECT_EQ(As<LINEADDRESSSTATUS>(tooSmall).dwNeededSize, a.dwNeededSize);
  EXPECT_EQ(host_->GetAddressStatus(0, 1, &address), LINEERR_INVALADDRESSID);

  // The line's one address by its directory number.
  const std::u16string dn = U16(parlowsim::SimPopulation::LineDN(0, 0));
  const HDRVLINE hd = HandleOf(0);
  // Starts at a value that is no address id here, so the 0 expected below must have been written
  // by the call.
  DWORD id = 77;
  EXPECT_EQ(host_->CallSync("TSPI_lineGetAddressID",
                            [&](const TspiTable& t) {
                              return t.TSPI_lineGetAddressID(hd, &id, 1, reinterpret_cast<LPCWSTR>(dn.c_str()),
                                                             DWORD((dn.size() + 1) * 2));
                            }),
            0);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(host_->CloseLine(0), 0);
}

TEST_F(LineCapsEndToEnd, IdsAndHandlesThatNameNoLineAreRefused) {
  ASSERT_EQ(host_->OpenLine(1), 0);
  const HDRVLINE open = HandleOf(1);
  // Null, an arbitrary number, the address of a live object that is no line, and a real handle off
  // by one. The last two show that being readable memory or close to a handle is not enough.
  const HDRVLINE bad[] = {
      nullptr,
      reinterpret_cast<HDRVLINE>(uintptr_t(0xDEADBEEF)),
      reinterpret_cast<HDRVLINE>(&init_),
      reinterpret_cast<HDRVLINE>(reinterpret_cast<uintptr_t>(open) + 1),
  };
  for (HDRVLINE hd : bad) {
    SCOPED_TRACE(reinterpret_cast<uintptr_t>(hd));
    const Filled devStatus = Fill("TSPI_lineGetLineDevStatus", 512, [&](const TspiTable& t, void* buffer) {
      return t.TSPI_lineGetLineDevStatus(hd, static_cast<LINEDEVSTATUS*>(buffer));
    });
    EXPECT_EQ(devStatus.result, LINEERR_INVALLINEHANDLE);
    EXPECT_EQ(devStatus.Word(4), 0u);  // nothing written
    const Filled addressStatus = Fill("TSPI_lineGetAddressStatus", 512, [&](const TspiTable& t, void* buffer) {
      return t.TSPI_lineGetAddressStatus(hd, 0, static_cast<LINEADDRESSSTATUS*>(buffer));
    });
    EXPECT_EQ(addressStatus.result, LINEERR_INVALLINEHANDLE);
    DWORD id = 0;
    // The length of 4 is in bytes: one character and its terminator.
    EXPECT_EQ(host_->CallSync("TSPI_lineGetAddressID",
                              [&](const TspiTable& t) { return t.TSPI_lineGetAddressID(hd, &id, 1, u"1", 4); }),
              LINEERR_INVALLINEHANDLE);
    EXPECT_EQ(host_->CallSync("TSPI_lineSelectExtVersion",
                              [&](const TspiTable& t) { return t.TSPI_lineSelectExtVersion(hd, 0x20000); }),
              LINEERR_INVALLINEHANDLE);
  }
  // The first id past the last line and the largest DWORD, where a bounds check that adds to the
  // id would wrap round to a small number.
  for (DWORD device : {kDevices, DWORD(0xFFFFFFFF)}) {
    SCOPED_TRACE(device);
    EXPECT_EQ(DevCaps(device, 1024).result, LINEERR_BADDEVICEID);
    EXPECT_EQ(AddressCaps(device, 0, 1024).result, LINEERR_BADDEVICEID);
  }
  EXPECT_EQ(host_->CloseLine(1), 0);
}

}  // namespace
