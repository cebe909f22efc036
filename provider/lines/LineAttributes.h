#pragma once
// What the line list is told about a line when it creates it: the values of
// the CTI line information, or the made-up values of park and pickup lines.
#include "platform/base/Types.h"
#include "provider/cti/wire/SharedStructures.h"

struct LineAttributes {
  const char* dn = "";                     // at most 48 characters are kept
  const char* displayName = "";            // 99
  const char16_t* displayNameUnicode = nullptr;  // 99 characters
  const char* partition = "";              // 63
  DWORD permLineId = 0;
  bool isParkDN = false;
  bool isPickupLine = false;
  DWORD maxNumCalls = 0;
  DWORD lineRecordValueA = 0;
  BYTE autoAnswer = 0;                      // kept for the record; no operation reads it
  DWORD lineType = 0;                       // 1: intercom line
  IntercomSpeeddialInfo_t intercomSpeeddial;
  DWORD busyTrigger = 0;
  DWORD lineRecordValueB = 0;
  const char* lineText = "";               // 99
  const char16_t* lineTextUnicode = nullptr;  // 99 characters
  const char* voiceMailPilotDN = "";       // 48
  const char* lineRecordTextC = "";        // 48
  const char* lineRecordTextD = "";        // 63
};
