#pragma once
// Type 2 settings message: the settings of one instance as edited by the
// configuration pages, with the password, for the provider to store in the
// registry (or, where the registry cannot be written, the user name and
// password in the ini file). The record comes from another process: every
// field is checked before anything is stored.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "provider/foundation/CQuenfelTSPUIMsg.h"

class CQuenfelTSPUIMsgGetInfo;

class CQuenfelTSPUIMsgSetInfo : public CQuenfelTSPUIMsg {
 public:
  // The provider reads nothing beyond offset 2052; the record is 2056 bytes long.
  static constexpr size_t kUsedSize = 2052;
  static constexpr size_t kSize = 2056;

  static constexpr size_t kEnumAutomatedVoiceOnly = 16;
  static constexpr size_t kNumWaveDevices = 20;
  static constexpr size_t kNumWaveDevicesAll = 24;
  static constexpr size_t kPCMEnergyLevel = 28;
  static constexpr size_t kAllDevicesDoSilenceSuppression = 32;
  static constexpr size_t kUserName = 36, kUserNameSize = 258;
  static constexpr size_t kPasswordChanged = 294;
  static constexpr size_t kPassword = 295, kPasswordSize = 96;
  static constexpr size_t kPassword2 = 391;
  // The two password fields are one area: a stored (encrypted) password of
  // up to 112 bytes runs from the first into the second.
  static constexpr size_t kPasswordAreaSize = 2 * kPasswordSize;
  static constexpr size_t kPasswordLength = 488;
  static constexpr size_t kPrimaryParlowAddressType = 492;
  static constexpr size_t kPrimaryParlowAddress = 496;
  static constexpr size_t kPrimaryParlowAddress_IPv6 = 624;
  static constexpr size_t kBackupParlowAddressType = 752;
  static constexpr size_t kBackupParlowAddress = 756;
  static constexpr size_t kBackupParlowAddress_IPv6 = 884;
  static constexpr size_t kPreferredIPAddressingmode = 1012;
  static constexpr size_t kSynchronousMsgTimeout = 1016;
  static constexpr size_t kProviderOpenCompletedEventTimeout = 1020;
  static constexpr size_t kHeartBeatInterval = 1024;
  static constexpr size_t kConnectRetryInterval = 1028;
  static constexpr size_t kTraceOn = 1032;
  static constexpr size_t kTraceMask = 1036;
  static constexpr size_t kTraceFileSize = 1040;
  static constexpr size_t kTraceNumFiles = 1044;
  static constexpr size_t kTraceFilePath = 1048, kPathSize = 260;
  static constexpr size_t kTraceSettingsChanged = 1308;
  static constexpr size_t kHalvoTSPConfigLang = 1312;
  static constexpr size_t kAutoUpdateSettings = 1316;
  static constexpr size_t kAuthString = 1332;
  static constexpr size_t kInstanceID = 1460;
  static constexpr size_t kTOLVIPAddress = 1588;
  static constexpr size_t kTOLVPort = 1716;
  static constexpr size_t kTFTPIPAddress = 1720;
  static constexpr size_t kEnableSecureConnection = 1848;
  static constexpr size_t kNumRetriesForCertFetch = 1852;
  static constexpr size_t kRetryIntervalForCertFetch = 1856;
  static constexpr size_t kFetchCertificate = 1860;
  static constexpr size_t kCheckSumValue = 1864, kCheckSumSize = 40;
  static constexpr size_t kLocaleVersion = 1904, kVersionSize = 20;
  static constexpr size_t kTFTPServerIP = 1924;
  static constexpr size_t kTextSize = 128;

  // An empty type-2 message (for the sending side and for tests).
  CQuenfelTSPUIMsgSetInfo();
  // The message received in bytes (size bytes); false when it is too short or not of type 2.
  bool Load(const void* bytes, size_t size);
  // Wipes the password.
  ~CQuenfelTSPUIMsgSetInfo() override;
  int GetSize() const override { return static_cast<int>(kSize); }

  // Checks every field against its size and domain: texts must end within
  // their field and hold no control characters, the password length must fit
  // its field, flags must be 0 or 1, the trace directory must be absolute.
  // Returns false and names the first bad field.
  bool Validate(std::string* badField) const;

  // What a store did, beyond its result.
  struct StoreOutcome {
    std::string field;       // the malformed or conflicting setting (registry value name)
    bool conflict = false;   // field was changed by another writer since base was read
    bool busy = false;       // another writer held the registry too long
    bool iniWritten = false; // without registry access: the user name (and password) kept in the ini file
    std::vector<std::string> written;  // the values stored
  };
  // Stores the message for instance (1 for 001) in one registry
  // transaction: all of it or nothing. iniPassword is the password found in
  // the ini file, stored again when the message brings none. base, when
  // given, is the settings message the writer read before the user edited
  // them: only values that differ from it are stored, and the store is
  // refused (outcome->conflict) when one of them was changed in the registry
  // since. Returns 0 when every setting was stored; LINEERR_INVALPARAM for a
  // record that fails Validate (nothing is stored); LINEERR_OPERATIONFAILED
  // when nothing was stored (a conflict, a busy or unwritable registry), or
  // when only the user name and password could be kept (in the ini file).
  // A sender may follow the message and the settings message it read with
  // an outcome record of kOutcomeSize bytes whose first four bytes are
  // kOutcomeMarker: the provider then fills it with what the store did, so
  // that the sender learns the conflict or the refused setting as found.
  // Record: marker (4 bytes), flags (4 bytes, kOutcome...), the setting's
  // registry value name (kTextSize bytes, NUL-terminated).
  static constexpr size_t kOutcomeSize = 8 + kTextSize;
  static constexpr uint32_t kOutcomeMarker = 0x4F54534Fu;  // "OSTO" read as little-endian bytes
  static constexpr uint32_t kOutcomeFilled = 1, kOutcomeConflict = 2, kOutcomeBusy = 4, kOutcomeIniWritten = 8,
                            kOutcomeRefused = 16;
  // An empty outcome record, marked for the provider to fill.
  static void MarkOutcome(uint8_t* record);
  // Fills a marked record (the result tells a refused record); false when record is not marked.
  static bool PutOutcome(uint8_t* record, int result, const StoreOutcome& outcome);
  // What a filled record says; false when the provider did not fill it.
  static bool GetOutcome(const uint8_t* record, StoreOutcome* outcome, bool* refused);

  int ApplyToRegistry(int instance, const void* iniPassword, unsigned iniPasswordLength, bool iniPasswordFound,
                      const CQuenfelTSPUIMsgGetInfo* base = nullptr, StoreOutcome* outcome = nullptr);
  // Every setting this message stores, taken from a type-1 message; no
  // password change.
  void FillFrom(const CQuenfelTSPUIMsgGetInfo& info);
  // Every setting that holds what shown holds (the message the pages gave
  // before their user edited anything) takes its value from read (the
  // settings they were shown from): a page that cannot show a stored value
  // exactly (a kind it has no button for) does not change what its user
  // never touched.
  void KeepUntouched(const CQuenfelTSPUIMsgSetInfo& shown, const CQuenfelTSPUIMsgGetInfo& read);
  // The registry value name of the setting at a field offset of this message, or null.
  static const char* FieldName(size_t setOffset);
  // Deletes the ini file of the instance and, unless deleteOnly, writes it
  // anew with the user name and (when changed) the password. True on success.
  bool WriteIniFile(const char* instanceText, bool deleteOnly);

  uint8_t* MutableBytes() { return m_Record; }
  const uint8_t* Bytes() const { return m_Record; }

 private:
  uint8_t m_Record[kSize];
};
