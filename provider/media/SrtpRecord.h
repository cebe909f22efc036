#pragma once
// The 40-byte SRTP record a media channel takes, built from a call's key
// record as the CTI server delivered it.
#include "provider/foundation/SRTPKeyInfo.h"
#include "rovido/records/MediaParams.h"

// Copies the algorithm and at most 16 bytes each of key and salt (lengths
// above 16, however the server wrote them, are cut to 16 and traced). Only
// the algorithm and the lengths are traced, never the key bytes. The caller
// wipes the record once the channel has it.
bool FillMediaSrtpRecord(const SRTPKeyInfo& key, sRTPInfo2* out);
