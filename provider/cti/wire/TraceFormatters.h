#pragma once
// Building blocks of the message dumpers: a dump (one trace scope in the
// message-dump category whose lines go out at the Special level) and the
// field-group formatters every dumper shares. Every formatter reads through
// a bounded JyrMessageView, so a dump of hostile bytes never reads outside
// the message.
//
// A dumper looks like:
//
//   void ProviderCloseResponse::jyrTrace(const JyrMessageView& msg) {
//     JyrDump dump("ProviderCloseResponse::jyrTrace");
//     if (!dump.Enabled()) return;            // nothing is formatted when off
//     jyrFmtParsedResponseSeq(dump.Text(), msg);
//     jyrFmtHeader(dump.Text(), msg);
//     dump.Flush();                          // one trace line
//     // fields, a few per line: jyrFmtDword(dump.Text(), "dwReason", msg, 32) ...
//   }
//
// Secrets (passwords, SRTP keys and salts) are never formatted: print their
// size with jyrFmtHidden.
#include <cstdarg>
#include <memory>
#include <string>

#include "platform/base/Types.h"
#include "provider/cti/wire/JyrMessageView.h"
#include "provider/trace/OVQScope.h"

inline constexpr unsigned JYR_TRACE_CATEGORY = 0x200;
inline constexpr unsigned JYR_TRACE_LEVEL = 0x20000;          // Special
inline constexpr unsigned JYR_TRACE_LEVEL_DETAILED = 0x400000;
inline constexpr const char* JYR_INDENT = "\n        ";        // eight blanks

class JyrDump {
 public:
  explicit JyrDump(const char* scopeName);
  ~JyrDump();
  JyrDump(const JyrDump&) = delete;
  JyrDump& operator=(const JyrDump&) = delete;

  // True when lines of the dump reach the trace (category 0x200 and the
  // Special level enabled).
  bool Enabled() const { return enabled_; }
  std::string& Text() { return text_; }
  // Writes the collected text as one line (at the Special level, or at the
  // given level) and starts a new one. Long text is split into lines that
  // fit the trace's line length.
  void Flush(unsigned level = JYR_TRACE_LEVEL);
  OVQScope& Scope() { return scope_; }

 private:
  OVQScope scope_;
  size_t lineRoom_ = 0;  // characters of text that fit one trace line
  bool enabled_ = false;
  std::string text_;
};

// printf-style append.
void jyrFmt(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// ":dwSequenceNumber = 0x%08X" (wire form of requests and responses).
void jyrFmtWireSeq(std::string& out, const JyrMessageView& msg);
// "seq# =0x%08X" (parsed form of a request).
void jyrFmtParsedRequestSeq(std::string& out, const JyrMessageView& msg);
// "seq# =0x%08X result =0x%08X" (parsed form of a response).
void jyrFmtParsedResponseSeq(std::string& out, const JyrMessageView& msg);
// The header block; the parsed form of a request adds dwSequenceNumber.
void jyrFmtHeader(std::string& out, const JyrMessageView& msg);
void jyrFmtHeaderWithSeq(std::string& out, const JyrMessageView& msg);

// "\n        <label> =%u" and "... =0x%08X" of the word at pos.
void jyrFmtDword(std::string& out, const char* label, const JyrMessageView& msg, size_t pos);
void jyrFmtHex(std::string& out, const char* label, const JyrMessageView& msg, size_t pos);

// Handles: "\n        %s.vormelId =%u\n        %s.deviceId =0x%08X" etc.
void jyrFmtDeviceHandle(std::string& out, const char* label, const JyrMessageView& msg, size_t pos);
void jyrFmtLineHandle(std::string& out, const char* label, const JyrMessageView& msg, size_t pos);
// Also used for CtiGlobalCallHandle fields.
void jyrFmtCallHandle(std::string& out, const char* label, const JyrMessageView& msg, size_t pos);
// "\n        %s.ipAddr=0x%08X\n        %s.rtpPortNumber =0x%08X"
void jyrFmtRtpAddress(std::string& out, const char* label, const JyrMessageView& msg, size_t pos);
// "\n        %s = %s" with the state's text; the wire form knows states up to
// 17, the parsed form up to 15; others give "Invalid CtiCallState".
void jyrFmtCallState(std::string& out, const char* label, DWORD state, bool wireForm);
const char* jyrCallStateText(DWORD state, bool wireForm);  // null when invalid

// Wire string: the bytes at the descriptor's offset up to a NUL, at most 99
// characters (and never past the message).
void jyrFmtWireString(std::string& out, const JyrMessageView& msg, const JYR_ByteArray& d);
// Wire form of a descriptor field: "\n        dw<Name>Offset =%u\n        dw<Name>Size =%u\n        <Name> =<text>".
void jyrFmtWireStringField(std::string& out, const char* name, const JyrMessageView& msg, size_t descPos);
// Wire form of a 16-bit text array: "\n        <Name>Offset =%u ... <Name>ElementSize =%u\n        <Name> =<text>"
// (at most 99 characters, converted to UTF-8).
void jyrFmtWireUnicodeField(std::string& out, const char* name, const JyrMessageView& msg, size_t descPos);
// Parsed string: "{0x%08X, %u, <bytes, NUL shown as 0x0F, within a 250-byte text>}".
void jyrFmtParsedString(std::string& out, const JyrMessageView& msg, const JYR_ByteArray& d);
// "\n        <name> =" followed by the parsed string.
void jyrFmtParsedStringField(std::string& out, const char* name, const JyrMessageView& msg, size_t descPos);
// Parsed 16-bit text: "{{0x%08X, %u, %u, %u, <up to 100 characters as UTF-8, NUL as 0x0F>}" within 150 bytes.
void jyrFmtParsedUnicode(std::string& out, const JyrMessageView& msg, const JYR_Array& d);
void jyrFmtParsedUnicodeField(std::string& out, const char* name, const JyrMessageView& msg, size_t descPos);
// A secret item: its descriptor words and "<hidden>" in place of the bytes.
void jyrFmtHidden(std::string& out, const char* name, const JYR_ByteArray& d);
// Party DN information: "{0x%08X, %u, %u, voiceMailbox=<parsed string>}".
void jyrFmtPartyDNInfo(std::string& out, const char* name, const JyrMessageView& msg, size_t descPos);
// Forwarding type text (empty for unknown values).
void jyrFmtForwardType(std::string& out, const char* label, DWORD fwdType);

// Multi-line groups, written through the dump.
// Opaque data: "\n        UserData:size = %d" and the bytes as "0x%02X " in rows of ten.
void jyrTraceUserData(JyrDump& dump, const BYTE* data, size_t size);
// Boolean event filters behind a JYR_Struct-shaped descriptor at descPos.
void jyrTraceLineEventFilter(JyrDump& dump, const JyrMessageView& msg, size_t descPos);
void jyrTraceDeviceEventFilter(JyrDump& dump, const JyrMessageView& msg, size_t descPos);
void jyrTraceProviderEventFilter(JyrDump& dump, const JyrMessageView& msg, size_t descPos);
// DeviceInfo_t records: wire form, parsed long form, parsed short form.
void jyrTraceDeviceInfoWire(JyrDump& dump, const JyrMessageView& msg, size_t record, int index);
void jyrTraceDeviceInfoParsed(JyrDump& dump, const JyrMessageView& msg, size_t record, int index, bool shortForm);
// LineInfo_t record (parsed).
void jyrTraceLineInfo(JyrDump& dump, const JyrMessageView& msg, size_t record, int index);
// IntercomSpeeddialInfo_t behind the JYR_Struct at descPos (parsed).
void jyrTraceIntercomSpeeddialInfo(JyrDump& dump, const char* label, const JyrMessageView& msg, size_t descPos);
// The 36-byte capabilities record at record (parsed).
void jyrTraceCapabilitiesInfo(JyrDump& dump, const JyrMessageView& msg, size_t record);
// SRTP info record at record: algorithm, the key and salt as their sizes
// only, the MKI flag, derivation rate and security indicator.
void jyrTraceSRTPInfo(JyrDump& dump, const JyrMessageView& msg, size_t record);
