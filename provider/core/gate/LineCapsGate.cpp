// The request gate's line capability, status and extension-version members:
// device-id rows by the line's TAPI device id (also while the provider is out
// of service), handle rows by the live line handle; each hands the request to
// the line it found and returns the line's result unchanged.
#include "platform/tapi/LineErr.h"
#include "provider/core/gate/GateLookups.h"
#include "provider/core/gate/GateTexts.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using gate::HandleText;
using gate::RuleOf;
using halvo::trace::kCategoryGeneral;

// ---- line device ids ----------------------------------------------------------

LONG CQuenfelTSP::TSPI_lineGetAddressCaps(DWORD dwDeviceID, DWORD dwAddressID, DWORD dwTSPIVersion,
                                          DWORD dwExtVersion, LINEADDRESSCAPS* lpAddressCaps) {
  // The id is logged as a signed number to suit %ld, so 0xFFFFFFFF appears in the trace as -1.
  OVQScope scope(kCategoryGeneral, "QuenfelTSP::TSPI_lineGetAddressCaps(%ld)", long(int32_t(dwDeviceID)));
  // The static reference makes the search by name run on the first call only; later calls reuse
  // the same row.
  static const gate::Rule& rule = RuleOf("TSPI_lineGetAddressCaps");
  // The 0 stands where asynchronous members pass their request id, and the lambda accordingly
  // takes no request token. It captures the parameters by reference, which holds because its
  // result is what this member returns.
  return GateLineDevice(rule, dwDeviceID, 0, [&](CQuenfelTSPLine& line) {
    // The line gets a source, not finished texts, so the server version is fetched and copied only
    // if the line has to build its capabilities anew.
    return line.GetAddressCaps(dwAddressID, dwTSPIVersion, dwExtVersion, lpAddressCaps,
                               gate::LineTextsSourceOf(*this));
  });
}

LONG CQuenfelTSP::TSPI_lineGetDevCaps(DWORD dwDeviceID, DWORD dwTSPIVersion, DWORD dwExtVersion,
                                      LINEDEVCAPS* lpLineDevCaps) {
  OVQScope scope(kCategoryGeneral, "QuenfelTSP::TSPI_lineGetDevCaps(%ld)", long(int32_t(dwDeviceID)));
  static const gate::Rule& rule = RuleOf("TSPI_lineGetDevCaps");
  return GateLineDevice(rule, dwDeviceID, 0, [&](CQuenfelTSPLine& line) {
    // The same source as for the address capabilities, so both answers follow one stamp and change
    // together when the server version or the media path does.
    return line.GetDevCaps(dwTSPIVersion, dwExtVersion, lpLineDevCaps, gate::LineTextsSourceOf(*this));
  });
}

// A shortcut past GateLineDevice for an image that is already prepared. It is noexcept and opens
// no trace scope; on false the caller has no answer from here and needs the full member.
bool CQuenfelTSP::CopyPublishedDevCaps(DWORD dwDeviceID, DWORD dwExtVersion, LINEDEVCAPS* lpLineDevCaps,
                                       LONG* result) noexcept {
  // A line found by its id answers as the gate would, whatever the service
  // state, when its prepared image is current.
  static const gate::Rule& rule = RuleOf("TSPI_lineGetDevCaps");
  // The shortcut makes no service test of its own, so it may run only while the row has none
  // either. If the row is ever changed to refuse out of service, this test turns the shortcut off
  // and *result stays untouched.
  return !rule.outOfServiceRefused &&
         m_LineList->CopyPublishedDevCaps(dwDeviceID, gate::LineTextsStampOf(*this), dwExtVersion, lpLineDevCaps,
                                          result);
}

// The unnamed TSPI version plays no part in the negotiation. The two bounds have the same type, so
// mixing up their order would compile: with low 1 and high 3 the line must be given (3, 1).
LONG CQuenfelTSP::TSPI_lineNegotiateExtVersion(DWORD dwDeviceID, DWORD, DWORD dwLowVersion, DWORD dwHighVersion,
                                               LPDWORD lpdwExtVersion) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSP::TSPI_lineNegotiateExtVersion(%ld)", long(int32_t(dwDeviceID)));
  static const gate::Rule& rule = RuleOf("TSPI_lineNegotiateExtVersion");
  return GateLineDevice(rule, dwDeviceID, 0, [&](CQuenfelTSPLine& line) {
    // The line takes the high bound first.
    return line.NegotiateExtVersion(dwHighVersion, dwLowVersion, lpdwExtVersion);
  });
}

// ---- line handles ---------------------------------------------------------------

LONG CQuenfelTSP::TSPI_lineSelectExtVersion(HDRVLINE hdLine, DWORD dwExtVersion) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSP::TSPI_lineSelectExtVersion(0x%08X)", HandleText(hdLine));
  static const gate::Rule& rule = RuleOf("TSPI_lineSelectExtVersion");
  // From here on the rows check a live line handle instead of a device id; the version itself is
  // judged by the line.
  return GateLine(rule, hdLine, 0, [&](CQuenfelTSPLine& line) { return line.SelectExtVersion(dwExtVersion); });
}

LONG CQuenfelTSP::TSPI_lineGetAddressID(HDRVLINE hdLine, LPDWORD lpdwAddressID, DWORD dwAddressMode,
                                        LPCWSTR lpsAddress, DWORD dwSize) {
  OVQScope scope(kCategoryGeneral, "QuenfelTSP::TSPI_lineGetAddressID(0x%08X)", HandleText(hdLine));
  static const gate::Rule& rule = RuleOf("TSPI_lineGetAddressID");
  return GateLine(rule, hdLine, 0, [&](CQuenfelTSPLine& line) {
    // Address mode, text and size go through unchecked; the gate vouches only for the line handle,
    // and the line answers for the rest.
    return line.GetAddressID(lpdwAddressID, dwAddressMode, lpsAddress, dwSize);
  });
}

LONG CQuenfelTSP::TSPI_lineGetAddressStatus(HDRVLINE hdLine, DWORD dwAddressID, LINEADDRESSSTATUS* lpAddressStatus) {
  OVQScope scope(kCategoryGeneral, "QuenfelTSP::TSPI_lineGetAddressStatus(0x%08X)", HandleText(hdLine));
  static const gate::Rule& rule = RuleOf("TSPI_lineGetAddressStatus");
  // dwAddressID is not compared with the single address that lineGetNumAddressIDs reports; the
  // line has to judge it.
  return GateLine(rule, hdLine, 0,
                  [&](CQuenfelTSPLine& line) { return line.GetAddressStatus(dwAddressID, lpAddressStatus); });
}

LONG CQuenfelTSP::TSPI_lineGetLineDevStatus(HDRVLINE hdLine, LINEDEVSTATUS* lpLineDevStatus) {
  OVQScope scope(kCategoryGeneral, "QuenfelTSP::TSPI_lineGetLineDevStatus(0x%08X)", HandleText(hdLine));
  static const gate::Rule& rule = RuleOf("TSPI_lineGetLineDevStatus");
  return GateLine(rule, hdLine, 0, [&](CQuenfelTSPLine& line) { return line.GetLineDevStatus(lpLineDevStatus); });
}
