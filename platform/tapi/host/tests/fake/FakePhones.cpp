// The fake provider's phones: each enumerated phone has a display of two
// rows of 20 characters, ten button lamps (ids 0..9) and a ring mode and
// volume. Display and lamp requests complete from the worker thread, then
// PHONE_STATE tells of the change. TSPI_phoneDevSpecific completes with 0 for
// four bytes or more and PHONEERR_INVALPARAM below.
//
// Words of the behaviour for phones:
//   phonestatus-overrun   TSPI_phoneGetStatus writes 8 bytes past the structure
//   lamp-pending          TSPI_phoneSetLamp returns pending and never completes
//   halvo-names           phone N is named as the real provider names the
//                         phone of device FAKE<N>
//   out-of-service        TSPI_phoneOpen answers PHONEERR_RESOURCEUNAVAIL
#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/tapi/Messages.h"
#include "platform/tapi/PhoneErr.h"
#include "platform/tapi/PhoneModes.h"
#include "platform/tapi/TspiExports.h"
#include "platform/tapi/VarStruct.h"
#include "platform/tapi/host/tests/fake/FakeInternal.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr uintptr_t kPhoneHandleBase = 0x9F0E0000;
constexpr DWORD kRows = 2;
constexpr DWORD kColumns = 20;
constexpr DWORD kLamps = 10;
constexpr DWORD kPermanentIdBase = 0x700;

struct Phone {
  bool open = false;
  HTAPIPHONE htPhone = nullptr;
  PHONEEVENT events = nullptr;
  std::u16string display = std::u16string(kRows * kColumns, u' ');
  std::array<DWORD, kLamps> lamps{};
  DWORD ringMode = 0;
  DWORD ringVolume = 0x8000;
};

struct Phones {
  // Held from the open check through the callback, and by TSPI_phoneClose
  // before mutex, so a close cannot return between the two.
  std::mutex delivery;
  std::mutex mutex;
  std::map<DWORD, Phone> byIndex;
};

Phones& Ph() {
  static Phones phones;
  return phones;
}

struct PhoneEvent {
  PHONEEVENT procedure = nullptr;
  HTAPIPHONE htPhone = nullptr;
  DWORD message = 0;
  DWORD_PTR p1 = 0, p2 = 0, p3 = 0;
};

void Send(const PhoneEvent& e) {
  if (e.procedure) e.procedure(e.htPhone, e.message, e.p1, e.p2, e.p3);
}

// A state change is told only while its phone is still open (a provider
// sends nothing for a phone after TSPI_phoneClose).
void SendWhileOpen(const PhoneEvent& e);

// The open phone of a driver handle, under the caller's lock; null when none.
Phone* Open(HDRVPHONE hd, DWORD* index = nullptr) {
  const uintptr_t v = reinterpret_cast<uintptr_t>(hd);
  if (v <= kPhoneHandleBase || v > kPhoneHandleBase + fake::PhoneCount()) return nullptr;
  const DWORD i = static_cast<DWORD>(v - kPhoneHandleBase - 1);
  auto it = Ph().byIndex.find(i);
  if (it == Ph().byIndex.end() || !it->second.open) return nullptr;
  if (index) *index = i;
  return &it->second;
}

uintptr_t PhoneWordNumber(const std::string& word) { return std::stoull(word, nullptr, 0); }

// Fills the fixed part and one block of variable data after it, as the
// service's structures are filled: sizes always, the data only when it fits.
template <class Fixed>
void FillVariable(Fixed* out, const void* data, DWORD size, DWORD* sizeField, DWORD* offsetField) {
  out->dwNeededSize = sizeof(Fixed) + size;
  out->dwUsedSize = sizeof(Fixed);
  *sizeField = 0;
  *offsetField = 0;
  if (out->dwTotalSize >= out->dwNeededSize && size > 0) {
    std::memcpy(reinterpret_cast<uint8_t*>(out) + sizeof(Fixed), data, size);
    *sizeField = size;
    *offsetField = sizeof(Fixed);
    out->dwUsedSize = out->dwNeededSize;
  }
}

void SendWhileOpen(const PhoneEvent& e) {
  std::lock_guard sending(Ph().delivery);
  bool open = false;
  {
    std::lock_guard lock(Ph().mutex);
    for (const auto& [i, p] : Ph().byIndex) open |= p.open && p.htPhone == e.htPhone;
  }
  if (open) Send(e);
}

// An accepted request: completes from the worker thread, then tells of the change.
LONG CompleteThenTell(DRV_REQUESTID id, const PhoneEvent& e) {
  fake::Post([id, e] {
    fake::Complete(id, 0);
    SendWhileOpen(e);
  });
  return static_cast<LONG>(id);
}

}  // namespace

namespace fake {

void ResetPhones() {
  std::lock_guard lock(Ph().mutex);
  Ph().byIndex.clear();
}

}  // namespace fake

// Phone events on command, from the worker thread:
//   close-phone DEVICE              PHONE_CLOSE for the open phone of DEVICE
//   button DEVICE ID STATE          PHONE_BUTTON for the open phone of DEVICE
//   event HTPHONE MSG P1 P2 P3      any phone event, through the last phone event procedure handed over
FAKE_EXPORT void FakeTsp_RaisePhone(const char* words) {
  std::istringstream in(words ? words : "");
  std::string verb;
  in >> verb;
  std::vector<std::string> args;
  for (std::string w; in >> w;) args.push_back(w);
  PhoneEvent e;
  if ((verb == "close-phone" && args.size() == 1) || (verb == "button" && args.size() == 3)) {
    const DWORD index = static_cast<DWORD>(PhoneWordNumber(args[0])) - fake::PhoneBase();
    std::lock_guard lock(Ph().mutex);
    auto it = Ph().byIndex.find(index);
    if (it == Ph().byIndex.end() || !it->second.open) return;
    e = PhoneEvent{it->second.events, it->second.htPhone, verb == "button" ? PHONE_BUTTON : PHONE_CLOSE, 0, 0, 0};
    if (verb == "button") {
      e.p1 = PhoneWordNumber(args[1]);
      e.p2 = PHONEBUTTONMODE_FEATURE;
      e.p3 = PhoneWordNumber(args[2]);
    }
  } else if (verb == "event" && args.size() == 5) {
    {
      std::lock_guard lock(Ph().mutex);
      for (const auto& [i, p] : Ph().byIndex) {
        if (p.events) e.procedure = p.events;
      }
    }
    e.htPhone = reinterpret_cast<HTAPIPHONE>(PhoneWordNumber(args[0]));
    e.message = static_cast<DWORD>(PhoneWordNumber(args[1]));
    e.p1 = PhoneWordNumber(args[2]);
    e.p2 = PhoneWordNumber(args[3]);
    e.p3 = PhoneWordNumber(args[4]);
  } else {
    return;
  }
  fake::Post([e] { Send(e); });
}

FAKE_EXPORT LONG TSPI_phoneOpen(DWORD deviceId, HTAPIPHONE htPhone, LPHDRVPHONE hdPhone, DWORD, PHONEEVENT events) {
  const DWORD index = deviceId - fake::PhoneBase();
  if (index >= fake::PhoneCount()) return PHONEERR_BADDEVICEID;
  if (fake::Misbehaves("out-of-service")) return PHONEERR_RESOURCEUNAVAIL;  // as TSPI_lineOpen does
  std::lock_guard lock(Ph().mutex);
  Phone& phone = Ph().byIndex[index];
  if (phone.open) return PHONEERR_ALLOCATED;
  phone.open = true;
  phone.htPhone = htPhone;
  phone.events = events;
  *hdPhone = reinterpret_cast<HDRVPHONE>(kPhoneHandleBase + 1 + index);
  return 0;
}

FAKE_EXPORT LONG TSPI_phoneClose(HDRVPHONE hdPhone) {
  std::lock_guard sending(Ph().delivery);
  std::lock_guard lock(Ph().mutex);
  Phone* phone = Open(hdPhone);
  if (!phone) return PHONEERR_INVALPHONEHANDLE;
  phone->open = false;
  return 0;
}

FAKE_EXPORT LONG TSPI_phoneGetDevCaps(DWORD deviceId, DWORD, DWORD, LPPHONECAPS caps) {
  const DWORD index = deviceId - fake::PhoneBase();
  if (index >= fake::PhoneCount()) return PHONEERR_BADDEVICEID;
  if (caps->dwTotalSize < sizeof(PHONECAPS)) return PHONEERR_STRUCTURETOOSMALL;
  const DWORD total = caps->dwTotalSize;
  std::memset(caps, 0, sizeof(PHONECAPS));
  caps->dwTotalSize = total;
  caps->dwPermanentPhoneID = kPermanentIdBase + index;
  caps->dwStringFormat = STRINGFORMAT_UNICODE;
  caps->dwPhoneStates = PHONESTATE_DISPLAY | PHONESTATE_LAMP | PHONESTATE_RINGMODE | PHONESTATE_DEVSPECIFIC;
  caps->dwDisplayNumRows = kRows;
  caps->dwDisplayNumColumns = kColumns;
  caps->dwNumRingModes = 3;
  caps->dwNumButtonLamps = kLamps;
  caps->dwPhoneFeatures = PHONEFEATURE_GETDISPLAY | PHONEFEATURE_SETDISPLAY | PHONEFEATURE_GETLAMP |
                          PHONEFEATURE_SETLAMP | PHONEFEATURE_GETRING;
  std::u16string name = u"Fake phone " + std::u16string(1, static_cast<char16_t>(u'0' + index % 10));
  if (fake::Misbehaves("halvo-names")) {
    const std::string halvo = "Halvo Phone: [FAKE" + std::to_string(index) + "]";
    name.assign(halvo.begin(), halvo.end());
  }
  FillVariable(caps, name.c_str(), static_cast<DWORD>((name.size() + 1) * sizeof(char16_t)), &caps->dwPhoneNameSize,
               &caps->dwPhoneNameOffset);
  return 0;
}

FAKE_EXPORT LONG TSPI_phoneGetStatus(HDRVPHONE hdPhone, LPPHONESTATUS status) {
  std::lock_guard lock(Ph().mutex);
  Phone* phone = Open(hdPhone);
  if (!phone) return PHONEERR_INVALPHONEHANDLE;
  if (status->dwTotalSize < sizeof(PHONESTATUS)) return PHONEERR_STRUCTURETOOSMALL;
  const DWORD total = status->dwTotalSize;
  std::memset(status, 0, sizeof(PHONESTATUS));
  status->dwTotalSize = total;
  status->dwStatusFlags = PHONESTATUSFLAGS_CONNECTED;
  status->dwNumOwners = 1;
  status->dwRingMode = phone->ringMode;
  status->dwRingVolume = phone->ringVolume;
  status->dwHandsetHookSwitchMode = PHONEHOOKSWITCHMODE_ONHOOK;
  status->dwPhoneFeatures = PHONEFEATURE_GETDISPLAY | PHONEFEATURE_GETLAMP;
  FillVariable(status, phone->lamps.data(), static_cast<DWORD>(sizeof phone->lamps), &status->dwLampModesSize,
               &status->dwLampModesOffset);
  if (fake::Misbehaves("phonestatus-overrun")) std::memset(reinterpret_cast<uint8_t*>(status) + total, 0, 8);
  return 0;
}

FAKE_EXPORT LONG TSPI_phoneGetDisplay(HDRVPHONE hdPhone, LPVARSTRING display) {
  std::lock_guard lock(Ph().mutex);
  Phone* phone = Open(hdPhone);
  if (!phone) return PHONEERR_INVALPHONEHANDLE;
  if (display->dwTotalSize < sizeof(VARSTRING)) return PHONEERR_STRUCTURETOOSMALL;
  display->dwStringFormat = STRINGFORMAT_UNICODE;
  FillVariable(display, phone->display.data(), static_cast<DWORD>(phone->display.size() * sizeof(char16_t)),
               &display->dwStringSize, &display->dwStringOffset);
  return 0;
}

FAKE_EXPORT LONG TSPI_phoneSetDisplay(DRV_REQUESTID id, HDRVPHONE hdPhone, DWORD row, DWORD column, LPCWSTR text,
                                      DWORD size) {
  PhoneEvent e;
  {
    std::lock_guard lock(Ph().mutex);
    Phone* phone = Open(hdPhone);
    if (!phone) return PHONEERR_INVALPHONEHANDLE;
    if (row >= kRows || column >= kColumns || (size > 0 && text == nullptr)) return PHONEERR_INVALPARAM;
    // Text runs on from the position and is cut at the display's end.
    const size_t at = row * kColumns + column;
    const size_t count = std::min<size_t>(size / sizeof(char16_t), phone->display.size() - at);
    for (size_t i = 0; i < count; ++i) phone->display[at + i] = text[i];
    e = PhoneEvent{phone->events, phone->htPhone, PHONE_STATE, PHONESTATE_DISPLAY, 0, 0};
  }
  return CompleteThenTell(id, e);
}

FAKE_EXPORT LONG TSPI_phoneGetLamp(HDRVPHONE hdPhone, DWORD lamp, LPDWORD mode) {
  std::lock_guard lock(Ph().mutex);
  Phone* phone = Open(hdPhone);
  if (!phone) return PHONEERR_INVALPHONEHANDLE;
  if (lamp >= kLamps) return PHONEERR_INVALBUTTONLAMPID;
  *mode = phone->lamps[lamp] == 0 ? PHONELAMPMODE_OFF : phone->lamps[lamp];
  return 0;
}

FAKE_EXPORT LONG TSPI_phoneSetLamp(DRV_REQUESTID id, HDRVPHONE hdPhone, DWORD lamp, DWORD mode) {
  PhoneEvent e;
  {
    std::lock_guard lock(Ph().mutex);
    Phone* phone = Open(hdPhone);
    if (!phone) return PHONEERR_INVALPHONEHANDLE;
    if (lamp >= kLamps) return PHONEERR_INVALBUTTONLAMPID;
    // Exactly one mode bit, and a known one.
    if (mode == 0 || (mode & (mode - 1)) != 0 || mode > PHONELAMPMODE_UNKNOWN) return PHONEERR_INVALLAMPMODE;
    phone->lamps[lamp] = mode;
    e = PhoneEvent{phone->events, phone->htPhone, PHONE_STATE, PHONESTATE_LAMP, lamp, 0};
  }
  if (fake::Misbehaves("lamp-pending")) return static_cast<LONG>(id);
  return CompleteThenTell(id, e);
}

FAKE_EXPORT LONG TSPI_phoneGetRing(HDRVPHONE hdPhone, LPDWORD mode, LPDWORD volume) {
  std::lock_guard lock(Ph().mutex);
  Phone* phone = Open(hdPhone);
  if (!phone) return PHONEERR_INVALPHONEHANDLE;
  *mode = phone->ringMode;
  *volume = phone->ringVolume;
  return 0;
}

FAKE_EXPORT LONG TSPI_phoneDevSpecific(DRV_REQUESTID id, HDRVPHONE hdPhone, LPVOID params, DWORD size) {
  {
    std::lock_guard lock(Ph().mutex);
    if (!Open(hdPhone)) return PHONEERR_INVALPHONEHANDLE;
  }
  if (params == nullptr || size < sizeof(DWORD)) return PHONEERR_INVALPARAM;
  fake::Post([id] { fake::Complete(id, 0); });
  return static_cast<LONG>(id);
}

FAKE_EXPORT LONG TSPI_phoneSetStatusMessages(HDRVPHONE hdPhone, DWORD, DWORD, DWORD) {
  std::lock_guard lock(Ph().mutex);
  return Open(hdPhone) ? 0 : PHONEERR_INVALPHONEHANDLE;
}
