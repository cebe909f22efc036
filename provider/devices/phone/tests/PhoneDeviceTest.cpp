// The phone members of a device that need no server: results out of
// service, argument checks made before anything is sent, the values kept
// for the phone and how they read back.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/registry/tests/RegistryTestSupport.h"
#include "platform/tapi/LineErr.h"
#include "platform/tapi/PhoneErr.h"
#include "platform/tapi/PhoneModes.h"
#include "platform/tapi/PhoneStructs.h"
#include "platform/tapi/VarStruct.h"
#include "provider/core/requests/TapiRequestRegistry.h"
#include "provider/core/requests/TapiRequestToken.h"
#include "provider/cti/session/events/DeviceEventObjects.h"
#include "provider/devices/CQuenfelTSPDevice.h"
#include "provider/devices/CQuenfelTSPDeviceList.h"
#include "provider/devices/phone/PhoneDevSpecificRequest.h"
#include "provider/devices/phone/PhoneLampModes.h"

namespace {

using namespace halvo::devices;

// Devices are built against the fixture's own list. They keep company with its address, so the
// list is a member here and outlives the devices, which are locals of the test bodies.
class PhoneDeviceTest : public halvo::testing::FreshRootTest {
 protected:
  // Gives a device of the wanted type with permanent id 0x1234, which the capabilities test reads
  // back. The service state is set after Initialize.
  std::shared_ptr<CQuenfelTSPDevice> MakeDevice(DWORD type, bool inService = true) {
    auto device = std::make_shared<CQuenfelTSPDevice>();
    // Restricted: no line is fetched; no server is needed.
    device->Initialize(type, "SEP0001", 0x1234, &list, nullptr, false, nullptr, "Phone Type", 0, true, 0, 0);
    device->SetInService(inService);
    return device;
  }
  CQuenfelTSPDeviceList list;
};

TEST_F(PhoneDeviceTest, EveryRequestButTheMasksIsRefusedOutOfService) {
  auto device = MakeDevice(7, false);
  DWORD a = 0, b = 0;
  VARSTRING display{sizeof(VARSTRING), 0, 0, 0, 0, 0};
  TapiRequestToken request;
  EXPECT_EQ(device->PhoneSetDisplay(request, 0, 0, "x", 1), PHONEERR_RESOURCEUNAVAIL);
  EXPECT_EQ(device->PhoneGetDisplay(&display), PHONEERR_RESOURCEUNAVAIL);
  EXPECT_EQ(device->PhoneSetLamp(request, MakeButtonLampID(15, 1), PHONELAMPMODE_STEADY), PHONEERR_RESOURCEUNAVAIL);
  EXPECT_EQ(device->PhoneGetLamp(MakeButtonLampID(15, 1), &a), PHONEERR_RESOURCEUNAVAIL);
  EXPECT_EQ(device->PhoneGetRing(&a, &b), PHONEERR_RESOURCEUNAVAIL);
  // The masks are accepted here because storing them needs no phone in service.
  EXPECT_EQ(device->PhoneSetStatusMessages(1, 2, 3), 0);
}

// The two error codes tell how far a request got: PHONEERR_INVALPARAM means an argument check
// stopped it, PHONEERR_OPERATIONFAILED that it passed them. Type 7 has one row of 20 columns, so
// column 19 is the last one accepted. Type 73 is refused even at row 0, column 0.
TEST_F(PhoneDeviceTest, DisplayArgumentsAreCheckedBeforeAnythingIsSent) {
  struct Case {
    DWORD type, row, column;
    LONG result;
  };
  // Without a server the one request that passes its checks fails to send.
  const Case cases[] = {
      {7, 0, 19, PHONEERR_OPERATIONFAILED}, {7, 0, 20, PHONEERR_INVALPARAM}, {7, 1, 0, PHONEERR_INVALPARAM},
      {73, 0, 0, PHONEERR_INVALPARAM},
  };
  for (const Case& c : cases) {
    auto device = MakeDevice(c.type);
    TapiRequestToken request;
    EXPECT_EQ(device->PhoneSetDisplay(request, c.row, c.column, "hello", 5), c.result) << c.type << " " << c.column;
  }
}

TEST_F(PhoneDeviceTest, LampsReadBackAndTooSmallIdsAreRefused) {
  auto device = MakeDevice(7);
  DWORD mode = 0;
  EXPECT_EQ(device->PhoneGetLamp(MakeButtonLampID(15, 1), &mode), 0);
  EXPECT_EQ(mode, PHONELAMPMODE_OFF);  // never set nor reported
  // The id holds 1 in its high word and 26, that is 15 + 11, in its low word. The id 11 used
  // further down is too small to be such an id.
  EXPECT_EQ(MakeButtonLampID(15, 1), 0x0001001Au);
  EXPECT_EQ(device->SetLampMode(15, 1, 3), 0u);
  EXPECT_EQ(device->PhoneGetLamp(0x0001001A, &mode), 0);
  EXPECT_EQ(mode, PHONELAMPMODE_WINK);
  TapiRequestToken request;
  EXPECT_EQ(device->PhoneSetLamp(request, 11, PHONELAMPMODE_STEADY), PHONEERR_OPERATIONFAILED);
  // Off and broken flutter both become CTI mode 1, so the mapping cannot be reversed for every
  // TAPI mode. A CTI mode without a TAPI counterpart, such as 6, reads as unknown.
  EXPECT_EQ(MapTapiLampModeToCtiLampMode(PHONELAMPMODE_OFF), 1u);
  EXPECT_EQ(MapTapiLampModeToCtiLampMode(PHONELAMPMODE_BROKENFLUTTER), 1u);
  EXPECT_EQ(MapCtiLampModeToTapiLampMode(6), PHONELAMPMODE_UNKNOWN);
}

TEST_F(PhoneDeviceTest, RingStartsAtZeroAndFollowsTheServer) {
  auto device = MakeDevice(7);
  // Starting from 9 shows that the call really writes the zero. CTI ring modes count from 1 and
  // TAPI sees them minus one: the initial 1 reads as 0, and the event's 3 reads as 2 below.
  DWORD ring = 9, volume = 0;
  EXPECT_EQ(device->PhoneGetRing(&ring, &volume), 0);
  EXPECT_EQ(ring, 0u);
  EXPECT_EQ(volume, 0x8000u);
  CtiDeviceStateEventData event;
  event.kind = 4;
  event.ringerMode = 3;
  device->DeviceStateEvent(event);  // no phone open: the event is dropped, the mode kept
  EXPECT_EQ(device->PhoneGetRing(&ring, &volume), 0);
  EXPECT_EQ(ring, 2u);
}

// Reads the display into a buffer with ample room and returns just the string bytes, terminator
// included, as located by the offset and size the device filled in.
std::vector<uint8_t> GetDisplay(CQuenfelTSPDevice& device, DWORD* format) {
  std::vector<uint8_t> buffer(512, 0);
  auto* display = reinterpret_cast<VARSTRING*>(buffer.data());
  display->dwTotalSize = 512;
  EXPECT_EQ(device.PhoneGetDisplay(display), 0);
  *format = display->dwStringFormat;
  return {buffer.begin() + display->dwStringOffset, buffer.begin() + display->dwStringOffset + display->dwStringSize};
}

// One event brings both texts and the device keeps both. The extension version selected when the
// display is read decides which is returned, so the second read changes form without a new event.
// The Unicode result is one UTF-16 character, E9 00, and a two-byte terminator.
TEST_F(PhoneDeviceTest, DisplayChangeIsUnicodeOnlyForVersionSixAndAbove) {
  auto device = MakeDevice(7);
  CtiDeviceStateEventData event;
  event.kind = 5;
  std::memcpy(event.display, "Hi", 2);
  event.unicodeDisplay[0] = u'\u00e9';
  DWORD format = 0;
  device->DeviceStateEvent(event);
  EXPECT_EQ(GetDisplay(*device, &format), (std::vector<uint8_t>{'H', 'i', 0}));
  EXPECT_EQ(format, STRINGFORMAT_ASCII);
  device->SelectExtVersion(0x00060000);
  EXPECT_EQ(GetDisplay(*device, &format), (std::vector<uint8_t>{0xE9, 0, 0, 0}));
  EXPECT_EQ(format, STRINGFORMAT_UNICODE);
}

// The 24-byte VARSTRING header plus 32 characters and a terminator need 57 bytes, but only 40 are
// offered. The call still returns 0, so a caller has to compare dwNeededSize with dwTotalSize to
// notice. The text is left out whole, not cut to the 16 bytes available.
TEST_F(PhoneDeviceTest, DisplayTooSmallForItsTextTellsTheSizeNeeded) {
  auto device = MakeDevice(7);
  CtiDeviceStateEventData event;
  event.kind = 5;
  std::memset(event.display, 'x', sizeof event.display);  // 33 bytes: 32 are kept
  device->DeviceStateEvent(event);
  std::vector<uint8_t> buffer(64, 0xAA);
  auto* display = reinterpret_cast<VARSTRING*>(buffer.data());
  display->dwTotalSize = 40;
  EXPECT_EQ(device->PhoneGetDisplay(display), 0);
  EXPECT_EQ(display->dwNeededSize, 24u + 33u);
  EXPECT_EQ(display->dwUsedSize, 24u);
  EXPECT_EQ(display->dwStringSize, 0u);
  for (size_t i = 24; i < 64; ++i) ASSERT_EQ(buffer[i], 0xAA) << i;
}

// The highest version within the offered range wins: 0x80000 when that is the upper bound, and
// 0xB0000, the device's own limit, when the bound lies above it. A range starting at 0xC0000 has
// nothing in common with the device. Once a version is selected it is returned even if it lies
// outside the range, as 0x70000 does for 0x10000 to 0x20000.
TEST_F(PhoneDeviceTest, ExtensionVersionNegotiation) {
  auto device = MakeDevice(7);
  DWORD version = 0;
  EXPECT_EQ(device->NegotiateExtVersion(0x10000, 0x80000, &version), 0);
  EXPECT_EQ(version, 0x80000u);
  EXPECT_EQ(device->NegotiateExtVersion(0x10000, 0x7FFFFFFF, &version), 0);
  EXPECT_EQ(version, 0xB0000u);
  EXPECT_EQ(device->NegotiateExtVersion(0xC0000, 0xD0000, &version), PHONEERR_INCOMPATIBLEEXTVERSION);
  device->SelectExtVersion(0x70000);
  version = 0;
  // A phone that is not open still learns the version selected.
  EXPECT_EQ(device->NegotiateExtVersion(0x10000, 0x20000, &version), 0);
  EXPECT_EQ(version, 0x70000u);
}

TEST_F(PhoneDeviceTest, DeviceSpecificGatesAnswerBeforeAnythingIsSent) {
  struct Case {
    DWORD deviceType, extVersion, type, size;
    LONG result;
  };
  // Types 4 and 5 answer with LINEERR codes, the others here with PHONEERR codes. Type 4 is
  // unavailable at version 6.0; at 7.0 it gets past that check, and 23 bytes, one short of its
  // block, make it fail.
  const Case cases[] = {
      {7, 0x30000, 7, 8, PHONEERR_OPERATIONUNAVAIL},
      {7, 0x30000, 1, 3, PHONEERR_INVALPARAM},
      {7, 0x20000, 1, 2008, PHONEERR_INCOMPATIBLEEXTVERSION},
      {7, 0x40020000, 6, 8, PHONEERR_INCOMPATIBLEEXTVERSION},  // masked 2.0
      {72, 0x30000, 1, 2008, PHONEERR_OPERATIONFAILED},        // a CTI port
      {7, 0x30000, 1, 2009, PHONEERR_OPERATIONFAILED},
      {7, 0x60000, 3, 224, PHONEERR_OPERATIONFAILED},          // device is not Unicode
      {7, 0x60000, 4, 24, LINEERR_OPERATIONUNAVAIL},
      {7, 0x70000, 4, 23, LINEERR_OPERATIONFAILED},
      {7, 0x70000, 5, 24, LINEERR_OPERATIONFAILED},            // no such device acquired
  };
  for (const Case& c : cases) {
    auto device = MakeDevice(c.deviceType);
    device->SelectExtVersion(c.extVersion);
    // The vector keeps room for the type word even when the case passes a size of 3 to the device.
    std::vector<uint8_t> block(std::max<DWORD>(c.size, 4), 0);
    std::memcpy(block.data(), &c.type, 4);
    // Set to true so that the check below proves the device cleared it.
    bool complete = true;
    TapiRequestRegistry registry;
    TapiRequestToken request = registry.Register(5, PHONEERR_OPERATIONFAILED);
    EXPECT_EQ(device->PhoneDevSpecific(request, block.data(), c.size, &complete), c.result)
        << c.deviceType << " " << std::hex << c.extVersion << " " << c.type << " " << std::dec << c.size;
    EXPECT_FALSE(complete);
    // The request stayed with the caller: nothing took it on.
    EXPECT_TRUE(request.Holds());
  }
}

TEST_F(PhoneDeviceTest, CapsAndStatusThroughTheDevice) {
  auto device = MakeDevice(7);
  std::vector<uint8_t> buffer(1024, 0);
  auto* caps = reinterpret_cast<PHONECAPS*>(buffer.data());
  caps->dwTotalSize = 1024;
  PhoneCapsSettings settings;
  settings.providerInfo = "Provider";
  EXPECT_EQ(device->PhoneGetDevCaps(0x20000, 0x60000, caps, settings), 0);
  EXPECT_EQ(caps->dwPermanentPhoneID, 0x1234u);
  EXPECT_EQ(caps->dwDisplayNumColumns, 20u);
  // "Halvo Phone: [SEP0001]" in UTF-16 with its terminator.
  EXPECT_EQ(caps->dwPhoneNameSize, 2u * 23u);
  EXPECT_EQ(caps->dwDevSpecificSize, 4u);

  auto* status = reinterpret_cast<PHONESTATUS*>(buffer.data());
  // The buffer still holds the capabilities, so it is cleared before it serves as a status
  // structure, and the total size is set only after that.
  std::fill(buffer.begin(), buffer.end(), 0);
  status->dwTotalSize = 1024;
  EXPECT_EQ(device->PhoneGetStatus(status), 0);
  // Equal sizes show that the owner name and device-specific part were written, not just the fixed
  // part.
  EXPECT_EQ(status->dwUsedSize, status->dwNeededSize);
  EXPECT_GT(status->dwOwnerNameSize, 1u);  // the path of the program holding the provider
  EXPECT_EQ(buffer[status->dwOwnerNameOffset], '/');
}

}  // namespace

namespace {

// The first record is cut at its zero byte and would be kept as "AB". The second has no terminator
// within its length of 1, so that length alone ends it at "A".
TEST_F(PhoneDeviceTest, DeviceDataReceivedIsWhatStatusCarries) {
  auto device = MakeDevice(7);
  const char data[6] = {'A', 'B', 0, 'C', 'D', 'E'};
  device->SetPhoneDeviceData(data, sizeof data);  // ends at its zero
  device->SetPhoneDeviceData(data, 1);            // a later, shorter record replaces it
  std::vector<uint8_t> buffer(512, 0);
  auto* status = reinterpret_cast<PHONESTATUS*>(buffer.data());
  status->dwTotalSize = 512;
  ASSERT_EQ(device->PhoneGetStatus(status), 0);
  DWORD dataSize = 0, dataOffset = 0;
  // The words are copied out bytewise because the header follows the owner name and may start at
  // any byte.
  std::memcpy(&dataSize, &buffer[status->dwDevSpecificOffset], 4);
  std::memcpy(&dataOffset, &buffer[status->dwDevSpecificOffset + 4], 4);
  // No extension version was selected, so one zero byte follows the text: 1 + 1 = 2. From version
  // 6.0 on it would be 1 + 5 = 6.
  EXPECT_EQ(dataSize, 2u);  // "A" and its terminator, two-word header
  EXPECT_EQ(buffer[dataOffset], 'A');
  EXPECT_EQ(buffer[dataOffset + 1], 0);
}

}  // namespace
