/*
 * Lets a test script the answers to blocking session requests and afterwards read back what was
 * asked, and in which order. The request methods pack their arguments into a Made and pass it to
 * Record, which logs it and picks the result. Device enumerations come in Begin and End halves,
 * and an End finds its handle by counting entries in that same log, so the log is working state as
 * well as evidence. Fetches then move one queued batch into the caller's structure.
 */
#pragma once
// The session's requests that wait for their answer, for tests without
// sockets: every request is recorded (its name, the handle it names, its
// text and words) and answered with the next result queued for its name (0
// once none is left). Opens hand back a chosen handle; enumerations hand out
// the batches queued for them, "more" while another is left.
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "provider/cti/session/port/ICtiSynchronousRequests.h"

namespace halvo::test {

// One mutex guards the log and the queued results, and is also held while a batch is taken. It
// isn't recursive, so methods call Record first and lock again only after it has returned.
class RecordingRequests : public ICtiSynchronousRequests {
 public:
  struct Made {
    // The defaults let a request give only the leading values it has: {"CloseDevice", id} leaves
    // call 0 and both text and words empty.
    Made(std::string n, DWORD h = 0, DWORD c = 0, std::string t = {}, std::vector<DWORD> w = {})
        : name(std::move(n)), handle(h), call(c), text(std::move(t)), words(std::move(w)) {}
    std::string name;
    DWORD handle = 0;  // the line's, the device's or the enumeration's
    // The call leg id; stays 0 for requests that name no call.
    DWORD call = 0;
    std::string text;
    // The plain numeric arguments a method chooses to record, in the order it lists them.
    std::vector<DWORD> words;
  };

  // The results of the next requests of this name, in order.
  void Answer(const std::string& name, std::vector<DWORD> results) {
    // Results are appended, so a second Answer for a name queues behind the first. The name must
    // be the recorded one, such as "EndDeviceList", not the method's; under any other name the
    // results are never used.
    std::lock_guard<std::mutex> guard(m_Lock);
    for (DWORD r : results) m_Results[name].push_back(r);
  }
  std::vector<Made> Requests() {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Made;
  }
  std::vector<std::string> Names() {
    std::lock_guard<std::mutex> guard(m_Lock);
    std::vector<std::string> names;
    for (const Made& m : m_Made) names.push_back(m.name);
    return names;
  }

  CtiLineHandle openedLine{1, 0x20};
  CtiDeviceHandle openedDevice{1, 0x10};
  // Set by the test alone: CloseLink records its request but leaves this as it is.
  bool linkConnected = true;
  std::deque<std::vector<ParkDNRecord>> parkBatches;
  std::deque<std::vector<LineInfo_t>> lineBatches;
  // By device group: the enumeration of a group has handle 0x100 + group.
  std::map<DWORD, std::deque<std::vector<DeviceInfoRecord>>> deviceBatches;
  // Copied out by SendSingleDeviceInfoFetch only when its result is 0.
  DeviceInfoRecord acquiredDevice;

  DWORD CtiLineOpenLine(const char* deviceName, const char* lineName, const BYTE*, CtiLineHandle* handle,
                        const char*) override {
    *handle = openedLine;  // an open refused as already open names the open one
    return Record({"OpenLine", 0, 0, Text(deviceName) + "/" + Text(lineName), {}});
  }
  DWORD CtiLineCloseLine(const CtiLineHandle& handle) override { return Record({"CloseLine", handle.lineId}); }
  // The result structure isn't filled, even when the answer is 0.
  DWORD CtiLineLineInfo(const CtiLineHandle& handle, LineGetInfoResult*, BYTE asynchronous) override {
    return Record({"LineInfo", handle.lineId, 0, {}, {asynchronous}});
  }
  DWORD CtiLineCallPlayDTMF(const CtiLineHandle& line, const CtiCallHandle& call, const DWORD* digits,
                            DWORD rate) override {
    // digits[0] holds the count, so that word and the digits after it are copied, then the rate:
    // {2, 1, 5} at rate 100 is recorded as {2, 1, 5, 100}.
    std::vector<DWORD> words(digits, digits + 1 + digits[0]);
    words.push_back(rate);
    return Record({"PlayDTMF", line.lineId, call.callLegId, {}, words});
  }
  DWORD CtiLineCallPlayTone(const CtiLineHandle& line, const CtiCallHandle& call, DWORD tone,
                            DWORD direction) override {
    return Record({"PlayTone", line.lineId, call.callLegId, {}, {tone, direction}});
  }

  DWORD OpenDevice(const char* deviceName, BYTE registerFlag, const BYTE*, uint64_t, DWORD,
                   const CtiMediaCapabilityStructure*, DWORD, const DWORD*, CtiDeviceHandle* handle, DWORD, DWORD,
                   DWORD) override {
    *handle = openedDevice;
    return Record({"OpenDevice", 0, 0, Text(deviceName), {registerFlag}});
  }
  // Shares the name, and so the result queue, with the other overload. The words tell them apart:
  // two here, with the address mode second, against one there.
  DWORD OpenDevice(const char* deviceName, BYTE registerFlag, const BYTE*, uint64_t, DWORD,
                   const CtiMediaCapabilityStructure*, DWORD, const DWORD*, const CtiIPv6Address*, DWORD addressMode,
                   CtiDeviceHandle* handle, DWORD, DWORD, DWORD) override {
    *handle = openedDevice;
    return Record({"OpenDevice", 0, 0, Text(deviceName), {registerFlag, addressMode}});
  }
  DWORD CloseDevice(const CtiDeviceHandle& handle) override { return Record({"CloseDevice", handle.deviceId}); }
  DWORD CtiAcquireDevice(const char* deviceName, DWORD length) override {
    // Takes exactly length bytes. If the caller counts the terminating zero, the recorded text
    // holds it too and won't equal the plain name.
    return Record({"AcquireDevice", 0, 0, std::string(deviceName, length)});
  }
  DWORD CtiDeAcquireDevice(const char* deviceName, DWORD length) override {
    return Record({"DeAcquireDevice", 0, 0, std::string(deviceName, length)});
  }
  DWORD SendSingleDeviceInfoFetch(DeviceInfoRecord* device, const char* deviceName, DWORD length) override {
    const DWORD result = Record({"SingleDeviceInfoFetch", 0, 0, std::string(deviceName, length)});
    if (result == 0) *device = acquiredDevice;
    return result;
  }

  CtiPendingExchange BeginGetDeviceInfo(DWORD group) override {
    // Passing false keeps a Begin from using up a result; a failure has to be queued under the
    // End's name.
    Record({"BeginDeviceList", 0x100 + group}, false);
    return CtiPendingExchange::NotSent(0);
  }
  DWORD EndGetDeviceInfo(CtiPendingExchange&, DWORD* enumerationHandle) override {
    const DWORD result = Record({"EndDeviceList"});
    // Looked up after Record, because OpenedHandle counts this End among those logged.
    if (result == 0) *enumerationHandle = OpenedHandle();
    return result;
  }
  CtiPendingExchange BeginGetDeviceInfoFetch(DWORD enumerationHandle) override {
    Record({"BeginDeviceFetch", enumerationHandle}, false);
    return CtiPendingExchange::NotSent(0);
  }
  DWORD EndGetDeviceInfoFetch(CtiPendingExchange&, DeviceInfoFetchResult* devices, DWORD* lastIndex) override {
    // Must come before Record: NextFetchHandle counts only the fetches that ended earlier, and
    // logging this one first would pick the next Begin.
    const DWORD handle = NextFetchHandle();
    const DWORD result = Record({"EndDeviceFetch", handle});
    // A failed fetch leaves its batch queued, so a repeated fetch still receives it.
    if (result != 0) return result;
    std::lock_guard<std::mutex> guard(m_Lock);
    // Handle 0x102 leads back to group 2. A group with nothing queued gets an empty queue here,
    // and its fetch succeeds with no devices and no more to come.
    std::deque<std::vector<DeviceInfoRecord>>& batches = deviceBatches[handle - 0x100];
    const size_t taken = TakeBatch(batches, &devices->devices);
    // Added to the caller's count rather than assigned, so totals run on when one structure is
    // used for several fetches.
    devices->count += int32_t(taken);
    *lastIndex += DWORD(taken);
    // Judged after the batch was removed: with two queued, the first fetch reports 1 and the
    // second 0.
    devices->more = batches.empty() ? 0 : 1;
    return 0;
  }
  CtiPendingExchange BeginGetDeviceInfoClose(DWORD enumerationHandle) override {
    Record({"BeginDeviceListClose", enumerationHandle}, false);
    return CtiPendingExchange::NotSent(0);
  }
  DWORD EndGetDeviceInfoClose(CtiPendingExchange&) override { return Record({"EndDeviceListClose"}); }

  DWORD SendDeviceGetLineInfoRequest(const char* deviceName, DWORD* enumerationHandle) override {
    *enumerationHandle = 0x200;
    return Record({"LineListOpen", 0, 0, Text(deviceName)});
  }
  DWORD SendGetLineInfoFetchRequest(DWORD enumerationHandle, LineInfoFetchResult* lines) override {
    const DWORD result = Record({"LineListFetch", enumerationHandle});
    if (result != 0) return result;
    std::lock_guard<std::mutex> guard(m_Lock);
    lines->count += DWORD(TakeBatch(lineBatches, &lines->lines));
    lines->more = lineBatches.empty() ? 0 : 1;
    return 0;
  }
  DWORD SendGetLineInfoCloseRequest(DWORD enumerationHandle) override {
    return Record({"LineListClose", enumerationHandle});
  }
  DWORD SendProviderGetMonitorDNInfoRequest(DWORD type, DWORD* enumerationHandle) override {
    *enumerationHandle = 0x300;
    return Record({"ParkListOpen", 0, 0, {}, {type}});
  }
  DWORD SendGetMonitorDNFetchRequest(DWORD enumerationHandle, DWORD count, std::vector<ParkDNRecord>* parkNumbers,
                                     BYTE* more) override {
    const DWORD result = Record({"ParkListFetch", enumerationHandle, 0, {}, {count}});
    if (result != 0) return result;
    std::lock_guard<std::mutex> guard(m_Lock);
    TakeBatch(parkBatches, parkNumbers);
    *more = parkBatches.empty() ? 0 : 1;
    return 0;
  }
  DWORD SendGetMonitorDNCloseRequest(DWORD enumerationHandle) override {
    return Record({"ParkListClose", enumerationHandle});
  }

  CReadingLease LeaseReading() override {
    // Logged so that a test can see where the lease falls among the other requests; it takes no
    // queued result.
    Record({"LeaseReading"}, false);
    return CReadingLease(nullptr);
  }
  DWORD CloseLink() override { return Record({"CloseLink"}); }
  bool IsLinkConnected() const override { return linkConnected; }

 private:
  // A null name becomes empty text, since building a std::string from null is undefined.
  static std::string Text(const char* text) { return text ? text : ""; }
  // Appends the next batch queued to `to`: how many records it held.
  template <class T, class Records>
  static size_t TakeBatch(std::deque<std::vector<T>>& batches, Records* to) {
    // The caller holds m_Lock. With nothing queued the target stays unchanged; a queued empty
    // batch also counts 0 but is used up.
    if (batches.empty()) return 0;
    const size_t taken = batches.front().size();
    to->insert(to->end(), batches.front().begin(), batches.front().end());
    batches.pop_front();
    return taken;
  }

  DWORD Record(Made made, bool answered = true) {
    std::lock_guard<std::mutex> guard(m_Lock);
    // Copied before the move below, which may leave made.name empty, as the name is still needed
    // to find the results.
    const std::string name = made.name;
    m_Made.push_back(std::move(made));
    if (!answered) return 0;
    // After Answer("CloseLine", {5}) the first close gets 5 and every later one 0.
    std::deque<DWORD>& results = m_Results[name];
    if (results.empty()) return 0;
    const DWORD result = results.front();
    results.pop_front();
    return result;
  }
  // The enumeration this end of an open answers: ends answer their begins in order.
  DWORD OpenedHandle() {
    std::lock_guard<std::mutex> guard(m_Lock);
    size_t ended = 0;
    // Failed Ends count too, as they were logged before their result was looked at, so the pairing
    // holds after a refusal.
    for (const Made& m : m_Made) ended += m.name == "EndDeviceList";
    for (const Made& m : m_Made) {
      // Groups 2 and 3 begun in turn: the first End has ended at 1 and stops at 0x102, the second
      // has 2 and goes on to 0x103.
      if (m.name == "BeginDeviceList" && --ended == 0) return m.handle;
    }
    return 0;
  }
  // The enumeration whose fetch this end answers: fetches end in the order sent.
  DWORD NextFetchHandle() {
    std::lock_guard<std::mutex> guard(m_Lock);
    size_t ended = 0;
    for (const Made& m : m_Made) ended += m.name == "EndDeviceFetch";
    for (const Made& m : m_Made) {
      // Compares before decrementing, unlike OpenedHandle, because the current End isn't logged
      // yet: with none ended the first Begin matches, with one ended the second.
      if (m.name == "BeginDeviceFetch" && ended-- == 0) return m.handle;
    }
    return 0;
  }

  std::mutex m_Lock;
  std::vector<Made> m_Made;
  std::map<std::string, std::deque<DWORD>> m_Results;
};

}  // namespace halvo::test
