#include "provider/core/SettingsDialog.h"

#include <cstring>
#include <memory>

#include "platform/memory/SecureWipe.h"
#include "platform/tapi/LineErr.h"
#include "platform/tapi/Tspi.h"
#include "provider/core/TspGlobals.h"
#include "provider/foundation/CQuenfelTSPUIMsgGetInfo.h"
#include "provider/foundation/CQuenfelTSPUIMsgSetInfo.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

LONG ProviderGenericDialogData(DWORD objectType, void* params, DWORD size) {
  OVQScope scope("TSPI_providerGenericDialogData()", halvo::trace::kCategoryTspi);
  if (objectType != TUISPIDLL_OBJECT_PROVIDERID) return LINEERR_INVALPARAM;
  if (!params) return LINEERR_INVALPARAM;
  try {
    const int32_t type = CQuenfelTSPUIMsg::MessageTypeOf(params, size);
    const int instance = TspInstanceAsNumber();
    if (type == CQuenfelTSPUIMsg::kTypeGetInfo) {
      // The whole message is written back: the buffer must hold all of it.
      if (size < CQuenfelTSPUIMsgGetInfo::kSize) return LINEERR_INVALPARAM;
      CQuenfelTSPUIMsgGetInfo message;
      const int r = message.FillFromRegistry(instance);
      message.CopyTo(params);
      return r;
    }
    if (type == CQuenfelTSPUIMsg::kTypeSetInfo) {
      CQuenfelTSPUIMsgSetInfo message;
      if (!message.Load(params, size)) return LINEERR_INVALPARAM;
      // A sender may follow the message with the type-1 message it read
      // before its user edited the settings: then only what the user changed
      // is stored, and a change made by someone else since refuses the store.
      std::unique_ptr<CQuenfelTSPUIMsgGetInfo> base;
      const uint8_t* after = static_cast<const uint8_t*>(params) + CQuenfelTSPUIMsgSetInfo::kSize;
      if (size >= CQuenfelTSPUIMsgSetInfo::kSize + CQuenfelTSPUIMsgGetInfo::kSize &&
          CQuenfelTSPUIMsg::MessageTypeOf(after, CQuenfelTSPUIMsgGetInfo::kSize) == CQuenfelTSPUIMsg::kTypeGetInfo) {
        base = std::make_unique<CQuenfelTSPUIMsgGetInfo>();
        std::memcpy(base->MutableBytes(), after, CQuenfelTSPUIMsgGetInfo::kSize);
      }
      CQuenfelTSPUIMsgGetInfo scratch;
      BYTE iniPassword[CQuenfelTSPUIMsgGetInfo::kPasswordAreaSize] = {};
      unsigned iniLength = 0;
      bool userFound = false;
      bool passwordFound = false;
      scratch.ReadIniFile(TspInstanceNumber, nullptr, iniPassword, &iniLength, &userFound, &passwordFound);
      CQuenfelTSPUIMsgSetInfo::StoreOutcome outcome;
      const int r = message.ApplyToRegistry(instance, iniPassword, iniLength, passwordFound, base.get(), &outcome);
      halvo::SecureWipe(iniPassword, sizeof iniPassword);
      // A sender that asked for it learns what the store found (the
      // setting another writer changed meanwhile), as it was found.
      constexpr size_t kOutcomeAt = CQuenfelTSPUIMsgSetInfo::kSize + CQuenfelTSPUIMsgGetInfo::kSize;
      if (base && size >= kOutcomeAt + CQuenfelTSPUIMsgSetInfo::kOutcomeSize) {
        CQuenfelTSPUIMsgSetInfo::PutOutcome(static_cast<uint8_t*>(params) + kOutcomeAt, r, outcome);
      }
      return r;
    }
    return LINEERR_INVALPARAM;
  } catch (...) {
    scope.Error("Caught an exception");
    return LINEERR_OPERATIONFAILED;
  }
}
