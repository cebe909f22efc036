#pragma once
// Type 1 settings message: every setting of one instance, filled from the
// registry (and the ini file) for the configuration pages. The password
// fields always travel as zeros.
#include <cstddef>
#include <cstdint>
#include <string>

#include "provider/foundation/CQuenfelTSPUIMsg.h"

class CQuenfelTSPUIMsgGetInfo : public CQuenfelTSPUIMsg {
 public:
  static constexpr size_t kSize = 2336;

  // Field offsets and sizes.
  static constexpr size_t kPCMEnergyLevel = 16;
  static constexpr size_t kAllDevicesDoSilenceSuppression = 20;
  static constexpr size_t kUnused24 = 24;
  static constexpr size_t kEnumAutomatedVoiceOnly = 28;
  static constexpr size_t kNumWaveDevices = 32;
  static constexpr size_t kNumWaveDevicesAll = 36;
  static constexpr size_t kSynchronousMsgTimeout = 40;
  static constexpr size_t kProviderOpenCompletedEventTimeout = 44;
  static constexpr size_t kHeartBeatInterval = 48;
  static constexpr size_t kConnectRetryInterval = 52;
  static constexpr size_t kUserName = 56, kUserNameSize = 258;
  static constexpr size_t kPassword = 314, kPasswordSize = 96;
  static constexpr size_t kPassword2 = 410;
  // The two password fields are one area: a stored (encrypted) password of
  // up to 112 bytes runs from the first into the second.
  static constexpr size_t kPasswordAreaSize = 2 * kPasswordSize;
  static constexpr size_t kPrimaryParlowAddressType = 512;
  static constexpr size_t kPrimaryParlowAddress = 516;
  static constexpr size_t kBackupParlowAddressType = 644;
  static constexpr size_t kBackupParlowAddress = 648;
  static constexpr size_t kTraceOn = 776;
  static constexpr size_t kTraceMask = 780;
  static constexpr size_t kTraceFileSize = 784;
  static constexpr size_t kTraceNumFiles = 788;
  static constexpr size_t kTraceFilePath = 792, kPathSize = 260;
  static constexpr size_t kTSPVersion = 1052, kVersionSize = 20;
  static constexpr size_t kInstallDirectory = 1072;
  static constexpr size_t kHalvoTSPConfigLang = 1332;
  static constexpr size_t kAutoUpdateSettings = 1336;
  static constexpr size_t kInstanceNumber = 1340;
  static constexpr size_t kDSCPForCti = 1344;
  static constexpr size_t kDSCPForMedia = 1348;
  static constexpr size_t kAuthString = 1352;
  static constexpr size_t kInstanceID = 1480;
  static constexpr size_t kTOLVIPAddress = 1608;
  static constexpr size_t kTOLVPort = 1736;
  static constexpr size_t kTFTPIPAddress = 1740;
  static constexpr size_t kEnableSecureConnection = 1868;
  static constexpr size_t kNumRetriesForCertFetch = 1872;
  static constexpr size_t kRetryIntervalForCertFetch = 1876;
  static constexpr size_t kFetchCertificate = 1880;
  static constexpr size_t kCertificateStatus = 1884;
  static constexpr size_t kCheckSumValue = 1888, kCheckSumSize = 40;
  static constexpr size_t kLocaleVersion = 1928;
  static constexpr size_t kTFTPServerIP = 1948;
  static constexpr size_t kPrimaryParlowAddress_IPv6 = 2076;
  static constexpr size_t kBackupParlowAddress_IPv6 = 2204;
  static constexpr size_t kPreferredIPAddressingmode = 2332;
  static constexpr size_t kTextSize = 128;  // addresses, AuthString, InstanceID

  // Message type 1, strings and numbers cleared, TOLVPort 3804.
  CQuenfelTSPUIMsgGetInfo();
  ~CQuenfelTSPUIMsgGetInfo() override;
  int GetSize() const override { return static_cast<int>(kSize); }

  // Fills the message for instance (1 for 001) from the registry and the ini
  // file, all values from one snapshot. Returns 0, or LINEERR_OPERATIONFAILED
  // when the registry could not be read (missing values and keys read as
  // their defaults; a refused or failed read is never taken for one).
  int FillFromRegistry(int instance);
  // Reads the ini file of instanceText into the message's user name and
  // password fields and, where given, into userName (129 characters),
  // password (kPasswordAreaSize bytes) with *passwordLength.
  void ReadIniFile(const char* instanceText, char16_t* userName, void* password, unsigned* passwordLength,
                   bool* userFound, bool* passwordFound);
  // Timers, wave device count, energy level and silence suppression into range.
  void CheckRanges();

  // Writes the message into a received buffer of at least kSize bytes,
  // leaving its first 8 bytes (the sender's table pointer) as they are.
  void CopyTo(void* buffer) const;

  const uint8_t* Bytes() const { return m_Record; }
  uint8_t* MutableBytes() { return m_Record; }
  uint32_t GetU32(size_t offset) const;
  std::string GetText(size_t offset, size_t size) const;
  std::u16string GetUserName() const;

 private:
  void SetU32(size_t offset, uint32_t value);
  uint8_t m_Record[kSize];
};
