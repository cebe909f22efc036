// The three enumerations (devices, a device's lines, monitored park
// numbers), the device-ownership requests, the single device fetch and the
// pickup-group registrations.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "provider/cti/session/builders/ProviderRequests.h"
#include "provider/cti/session/builders/RequestBuilderSupport.h"
#include "provider/cti/wire/messages/EnumerationMessages.h"
#include "provider/cti/wire/messages/ProviderFeatureMessages.h"

using namespace ctireq;

namespace {

// Sends a request laid out directly (the monitored-number requests): the
// header, the sequence number slot, then the given words.
DWORD SendDirect(CCtiInterface& cti, DWORD pdu, std::initializer_list<DWORD> words, CTapiApiObject** response) {
  // The message is everything up to the sequence number, the 4-byte slot itself, and 4 bytes per
  // word. One word gives JYR_OFF_SEQUENCE + 8 bytes, two words give JYR_OFF_SEQUENCE + 12.
  const DWORD total = DWORD(JYR_OFF_SEQUENCE + 4 + 4 * words.size());
  // Zero filling matters: the sequence slot is not written in this function and so leaves it as 0.
  std::vector<BYTE> m(total, 0);
  // Counts the bytes behind the header, which includes the sequence slot as well as the words.
  const DWORD fixed = total - JYR_HEADER_SIZE;
  // The two lengths differ in what they leave out: the first word excludes only the dummy header,
  // while fixed excludes the whole header. Both derive from total, so adding a word to the list
  // keeps them right. The eight entries land at byte offsets 0 to 28, and their order is the wire
  // order.
  const DWORD header[8] = {
      total - JYR_DUMMY_HEADER_SIZE, 0, JYR_MAGIC_COOKIE, JYR_PROTOCOL_VERSION, pdu, JYR_HEADER_SIZE, fixed, 0};
  for (int i = 0; i < 8; ++i) jyrStore32(&m[4 * i], header[i]);
  // Starts just past the sequence slot, so the first word lands at JYR_OFF_SEQUENCE + 4 and the
  // second at JYR_OFF_SEQUENCE + 8. The list order is therefore the field order of the message.
  size_t at = JYR_OFF_SEQUENCE + 4;
  for (DWORD w : words) {
    jyrStore32(&m[at], w);
    at += 4;
  }
  // The bytes are moved into the request, so m must not be used afterwards. No record is encoded
  // on this route, hence no encoding error to report.
  return cti.SendSynchronous(CtiRequest(pdu, std::move(m)), response);
}

// What a synchronous send came to: a wait that ran out is a time-out
// (traced with timeoutText); else the send's own result.
DWORD Settled(DWORD result, OVQScope& scope, const char* timeoutText) {
  // Callers can test the outcome against 0 alone, as the time-out has already been folded into an
  // ordinary error code.
  return TimedOut(result, scope, timeoutText) ? CTIERR_TIMEOUT : result;
}

// Sends the encoded request and waits for its answer: 0 with *response set,
// else the code to return.
DWORD Await(CCtiInterface& cti, OVQScope& scope, CCtiMsgBuffer& buffer, DWORD pdu, const char* timeoutText,
            CTapiApiObject** response) {
  return Settled(cti.sendSynchronousCtiRequest(buffer, response, pdu), scope, timeoutText);
}

// Encodes the record, sends it and waits for its answer: 0 with *response
// set, else the code to return.
template <class Record, class Put>
DWORD Exchange(CCtiInterface& cti, OVQScope& scope, Record& rec, Put put, const char* timeoutText,
               CTapiApiObject** response) {
  // An encoding error returns at once, before any send or wait. The message number comes from
  // Record::PDU, so the record type and the put function passed in must belong together.
  CCtiMsgBuffer buffer;
  DWORD r = Encode(buffer, rec, put);
  if (r != 0) return r;
  return Await(cti, scope, buffer, Record::PDU, timeoutText, response);
}

// Encodes the record and sends it, its answer waited for later.
template <class Record, class Put>
CCtiInterface::PendingExchange SendEncoded(CCtiInterface& cti, Record& rec, Put put) {
  // An encoding error cannot be returned directly here, so it travels inside the PendingExchange
  // made by NotSent. The Begin methods can thus return one type whether or not a message went out,
  // and the matching End method deals with the outcome.
  CCtiMsgBuffer buffer;
  const DWORD r = Encode(buffer, rec, put);
  if (r != 0) return CCtiInterface::PendingExchange::NotSent(r);
  return cti.SendNow(buffer, Record::PDU);
}

}  // namespace

// The blocking form: Begin sends, or picks up an open sent earlier for this group, and End waits
// straight away. Callers that want to do other work between the two use the pair directly.
DWORD CCtiInterface::SendGetDeviceInfoRequest(DWORD deviceGroup, DWORD* enumerationHandle) {
  PendingExchange sent = BeginGetDeviceInfo(deviceGroup);
  return EndGetDeviceInfo(sent, enumerationHandle);
}

// Sends and waits in one step. The enumeration handle is the one obtained from the device info
// request.
DWORD CCtiInterface::SendGetDeviceInfoFetchRequest(DWORD enumerationHandle, DeviceInfoFetchResult* devices,
                                                   DWORD* lastIndex) {
  PendingExchange sent = BeginGetDeviceInfoFetch(enumerationHandle);
  return EndGetDeviceInfoFetch(sent, devices, lastIndex);
}

// Ends an enumeration and waits for the server's answer, so the handle should not be used for
// further fetches.
DWORD CCtiInterface::SendGetDeviceInfoCloseRequest(DWORD enumerationHandle) {
  PendingExchange sent = BeginGetDeviceInfoClose(enumerationHandle);
  return EndGetDeviceInfoClose(sent);
}

// Sends one device info request per group before anybody asks for it and parks the unanswered
// exchanges in m_OpensAhead. BeginGetDeviceInfo later takes them out by group, saving the caller
// that part of the wait. Nothing is returned: a request that could not be encoded is stored like
// the others, and its error is left for whoever takes that entry.
void CCtiInterface::SendDeviceInfoOpensAhead(std::span<const DWORD> deviceGroups) {
  // Before the sends: the answer already on its way may be the read after
  // which the receive thread lends its turn.
  auto lease = std::make_unique<CReadingLease>(LeaseReading());
  // Holding the exchanges through unique_ptr means that growing the vector or erasing an entry
  // moves pointers and not the exchanges themselves.
  std::vector<std::pair<DWORD, std::unique_ptr<PendingExchange>>> sent;
  // The sends run without m_OpensAheadLock; the lock is taken only for the swap below. A group
  // listed twice is sent twice and can serve two takers.
  for (const DWORD group : deviceGroups) {
    ProviderGetDeviceInfoRequest rec;
    rec.dwDeviceGroup = group;
    sent.emplace_back(group, std::make_unique<PendingExchange>(SendEncoded(*this, rec, &jyrPutProviderGetDeviceInfoRequest)));
  }
  // Any left from an earlier start are given up, and their lease ended
  // (outside the lock).
  std::lock_guard<std::mutex> guard(m_OpensAheadLock);
  // After the swaps the locals hold the old contents. Because guard is declared last it is
  // destroyed first, so the lock is released before the old exchanges go, and the old lease goes
  // after them. Moving the declarations would change that order.
  sent.swap(m_OpensAhead);
  lease.swap(m_OpensAheadLease);
}

// Gives up the opens nobody has taken, together with their lease. With nothing parked it does no
// more than swap empty values.
void CCtiInterface::DropDeviceInfoOpensAhead() {
  // The declaration order is deliberate in effect: on return the lock is released first, then the
  // exchanges are destroyed, and the lease ends last. Declaring guard earlier would run those
  // destructors under the lock.
  std::unique_ptr<CReadingLease> ended;
  std::vector<std::pair<DWORD, std::unique_ptr<PendingExchange>>> dropped;
  std::lock_guard<std::mutex> guard(m_OpensAheadLock);
  dropped.swap(m_OpensAhead);
  ended.swap(m_OpensAheadLease);
}

// Prefers an open already sent for this group over sending a new one. The inner block limits the
// lock to the search, so the ordinary send at the end runs without it.
CCtiInterface::PendingExchange CCtiInterface::BeginGetDeviceInfo(DWORD deviceGroup) {
  {
    // The enumeration that takes the last open holds a lease of its own by then.
    std::unique_ptr<CReadingLease> ended;
    // Declared after ended, so a lease taken over below is destroyed only once the lock is free.
    std::lock_guard<std::mutex> guard(m_OpensAheadLock);
    for (auto it = m_OpensAhead.begin(); it != m_OpensAhead.end(); ++it) {
      // The first entry for the group wins and is removed, so an exchange is handed out once; a
      // second call for the same group finds a duplicate entry or sends afresh.
      if (it->first != deviceGroup) continue;
      // Must come before the erase, which destroys the object the iterator's pointer owns.
      PendingExchange ahead = std::move(*it->second);
      m_OpensAhead.erase(it);
      // With groups 1 and 2 parked, taking 2 keeps the lease because 1 remains; taking 1
      // afterwards empties the list and ends it.
      if (m_OpensAhead.empty()) ended.swap(m_OpensAheadLease);
      return ahead;
    }
  }
  ProviderGetDeviceInfoRequest rec;
  rec.dwDeviceGroup = deviceGroup;
  return SendEncoded(*this, rec, &jyrPutProviderGetDeviceInfoRequest);
}

// Finishes what BeginGetDeviceInfo started, whether that was a new send or one made ahead. The
// trace scope opens here, so it covers the wait and the processing but not the send. On an error
// the response is not processed and this method leaves *enumerationHandle alone.
DWORD CCtiInterface::EndGetDeviceInfo(PendingExchange& sent, DWORD* enumerationHandle) {
  OVQScope scope("CCtiInterface::SendGetDeviceInfoRequest()", halvo::trace::kCategoryGeneral);
  CTapiApiObject* response = nullptr;
  const DWORD r = Settled(sent.Await(&response), scope, "Timeout waiting for GetDeviceInfoResponse");
  return r != 0 ? r : ProcessProviderGetDeviceInfoResponse(response, enumerationHandle);
}

// The batch size is fixed here, not chosen by the caller; the handle must come from a completed
// device info request.
CCtiInterface::PendingExchange CCtiInterface::BeginGetDeviceInfoFetch(DWORD enumerationHandle) {
  GetDeviceInfoFetchRequest rec;
  rec.dwEnumerationHandle = enumerationHandle;
  rec.dwCount = kDeviceFetchBatch;
  return SendEncoded(*this, rec, &jyrPutGetDeviceInfoFetchRequest);
}

// Waits for one batch. The devices and lastIndex go to the response processing only after a
// successful wait, so the caller must check the result before reading either.
DWORD CCtiInterface::EndGetDeviceInfoFetch(PendingExchange& sent, DeviceInfoFetchResult* devices, DWORD* lastIndex) {
  OVQScope scope("CCtiInterface::SendGetDeviceInfoFetchRequest()", halvo::trace::kCategoryGeneral);
  CTapiApiObject* response = nullptr;
  const DWORD r = Settled(sent.Await(&response), scope, "Timeout waiting for GetDeviceFetchInfoResponse");
  return r != 0 ? r : ProcessGetDeviceInfoFetchResponse(response, devices, lastIndex);
}

// Sends the close without waiting, so the caller can carry on and collect the answer with
// EndGetDeviceInfoClose.
CCtiInterface::PendingExchange CCtiInterface::BeginGetDeviceInfoClose(DWORD enumerationHandle) {
  GetDeviceInfoCloseRequest rec;
  rec.dwEnumerationHandle = enumerationHandle;
  return SendEncoded(*this, rec, &jyrPutGetDeviceInfoCloseRequest);
}

DWORD CCtiInterface::EndGetDeviceInfoClose(PendingExchange& sent) {
  OVQScope scope("CCtiInterface::SendGetDeviceInfoCloseRequest()", halvo::trace::kCategoryGeneral);
  CTapiApiObject* response = nullptr;
  const DWORD r = Settled(sent.Await(&response), scope, "Timeout waiting for GetDeviceInfoCloseResponse");
  return r != 0 ? r : ProcessGetDeviceInfoCloseResponse(response);
}

// First step of the line enumeration: the handle obtained here is what the fetch and the close
// below expect. These three have no Begin and End halves, so each blocks until its answer or a
// time-out.
DWORD CCtiInterface::SendDeviceGetLineInfoRequest(const char* deviceName, DWORD* enumerationHandle) {
  OVQScope scope(halvo::trace::kCategoryGeneral, "CCtiInterface::SendDeviceGetLineInfoRequest() [%s]", deviceName ? deviceName : "");
  DeviceGetLineInfoRequest rec;
  JYR_VarDataTable table(DeviceGetLineInfoRequest::VARDATA_CAPACITY);
  rec.DeviceName = table.AddString(deviceName);
  CTapiApiObject* response = nullptr;
  // The lambda borrows the table, which stays alive because Exchange does the encoding before it
  // returns.
  DWORD r = Exchange(
      *this, scope, rec, [&](auto& x, auto& out) { return jyrPutDeviceGetLineInfoRequest(x, out, table); },
      "Timeout waiting for DeviceGetLineInfoResponse", &response);
  return r != 0 ? r : ProcessDeviceGetLineInfoResponse(response, enumerationHandle);
}

// Asks for kLineFetchBatch lines per call. The output is handed over for filling only when the
// exchange succeeded.
DWORD CCtiInterface::SendGetLineInfoFetchRequest(DWORD enumerationHandle, LineInfoFetchResult* lines) {
  OVQScope scope("CCtiInterface::SendGetLineInfoFetchRequest()", halvo::trace::kCategoryGeneral);
  GetLineInfoFetchRequest rec;
  rec.dwEnumerationHandle = enumerationHandle;
  rec.dwCount = kLineFetchBatch;
  CTapiApiObject* response = nullptr;
  DWORD r = Exchange(*this, scope, rec, &jyrPutGetLineInfoFetchRequest, "Timeout waiting for GetLineInfoFetchResponse",
                     &response);
  return r != 0 ? r : ProcessGetLineInfoFetchResponse(response, lines);
}

// Last step of the line enumeration; it also waits, so a refusal by the server can reach the
// caller through the response processing.
DWORD CCtiInterface::SendGetLineInfoCloseRequest(DWORD enumerationHandle) {
  OVQScope scope("CCtiInterface::SendGetLineInfoCloseRequest()", halvo::trace::kCategoryGeneral);
  GetLineInfoCloseRequest rec;
  rec.dwEnumerationHandle = enumerationHandle;
  CTapiApiObject* response = nullptr;
  DWORD r = Exchange(*this, scope, rec, &jyrPutGetLineInfoCloseRequest, "Timeout waiting for GetLineInfoCloseResponse",
                     &response);
  return r != 0 ? r : ProcessGetLineInfoCloseResponse(response);
}

// Opens the monitored-number enumeration. The type is the single word of a message laid out by
// SendDirect, and it is passed through unchecked.
DWORD CCtiInterface::SendProviderGetMonitorDNInfoRequest(DWORD monitorDNType, DWORD* enumerationHandle) {
  OVQScope scope(halvo::trace::kCategoryGeneral, "CCtiInterface::SendProviderGetMonitorDNInfoRequest() [MonitorDNType = %u]", monitorDNType);
  scope.Trace(halvo::trace::kLevelDetailed, "Sending PROVIDER_GET_MONITOR_DN_INFO_REQUEST");
  CTapiApiObject* response = nullptr;
  DWORD result = Settled(SendDirect(*this, ProviderGetMonitorDNInfoRequest::PDU, {monitorDNType}, &response), scope,
                         "Timeout waiting for ProviderGetMonitorDNInfoResponse");
  return result != 0 ? result : ProcessProviderGetMonitorDNInfoResponse(response, enumerationHandle);
}

// Here the caller picks the batch size, unlike the device and line fetches. The handle must
// precede the count in the list, since SendDirect writes the words in that order.
DWORD CCtiInterface::SendGetMonitorDNFetchRequest(DWORD enumerationHandle, DWORD count,
                                                  std::vector<ParkDNRecord>* parkNumbers, BYTE* more) {
  OVQScope scope("CCtiInterface::SendGetMonitorDNFetchRequest()", halvo::trace::kCategoryGeneral);
  scope.Trace(halvo::trace::kLevelDetailed, "Sending GET_MONITOR_DN_FETCH_REQUEST");
  CTapiApiObject* response = nullptr;
  DWORD result = Settled(SendDirect(*this, GetMonitorDNFetchRequest::PDU, {enumerationHandle, count}, &response), scope,
                         "Timeout waiting for GetMonitorDNFetchResponse");
  return result != 0 ? result : ProcessGetMonitorDNFetchResponse(response, parkNumbers, more);
}

// Takes the handle from the monitored-number request above; handles of the device and line
// enumerations have close requests of their own.
DWORD CCtiInterface::SendGetMonitorDNCloseRequest(DWORD enumerationHandle) {
  OVQScope scope("CCtiInterface::SendGetMonitorDNCloseRequest()", halvo::trace::kCategoryGeneral);
  scope.Trace(halvo::trace::kLevelDetailed, "Sending GET_MONITOR_DN_CLOSE_REQUEST");
  CTapiApiObject* response = nullptr;
  DWORD result = Settled(SendDirect(*this, GetMonitorDNCloseRequest::PDU, {enumerationHandle}, &response), scope,
                         "Timeout waiting for GetMonitorDNCloseResponse");
  return result != 0 ? result : ProcessGetMonitorDNCloseResponse(response);
}

// A device-name request: the name cut at the length given (the caller's
// buffer is not written).
template <class Record, class Put>
static DWORD EncodeNamed(CCtiMsgBuffer& buffer, const char* name, DWORD length, Put put) {
  // Shared by the acquire, deacquire and single-device requests, so their names are treated alike.
  // Record fixes the table capacity, while put must be the encoder for that same record.
  Record rec;
  JYR_VarDataTable table(Record::VARDATA_CAPACITY);
  std::string cut = Cut(name, length);
  // A null name leaves DeviceName as the record initialised it, which differs from adding an empty
  // text. The copy in cut stays in scope until Encode has run.
  if (name) rec.DeviceName = table.AddString(cut.c_str());
  return Encode(buffer, rec, [&](auto& x, auto& out) { return put(x, out, table); });
}

// The blocking form: encodes, waits and processes the answer. BuildProviderDeviceAcquireRequest
// makes the same message for a caller that sends it through the port.
DWORD CCtiInterface::CtiAcquireDevice(const char* deviceName, DWORD deviceNameLength) {
  OVQScope scope("CCtiInterface:: Synchronus CtiAcquireDevice()", halvo::trace::kCategoryGeneral);
  CCtiMsgBuffer buffer;
  DWORD r = EncodeNamed<ProviderDeviceAcquireRequest>(buffer, deviceName, deviceNameLength,
                                                      &jyrPutProviderDeviceAcquireRequest);
  if (r != 0) return r;
  CTapiApiObject* response = nullptr;
  r = Await(*this, scope, buffer, ProviderDeviceAcquireRequest::PDU, "Timeout waiting for ProcessAcquireDeviceResponse",
            &response);
  return r != 0 ? r : ProcessAcquireDeviceResponse(response);
}

// Shares EncodeNamed with CtiAcquireDevice, so a change to the name handling reaches both forms.
// *request is written only on success.
DWORD BuildProviderDeviceAcquireRequest(const char* deviceName, DWORD deviceNameLength, CtiRequest* request) {
  CCtiMsgBuffer buffer;
  const DWORD r = EncodeNamed<ProviderDeviceAcquireRequest>(buffer, deviceName, deviceNameLength,
                                                            &jyrPutProviderDeviceAcquireRequest);
  if (r != 0) return r;
  *request = Built(ProviderDeviceAcquireRequest::PDU, buffer);
  return 0;
}

// The counterpart of CtiAcquireDevice, with the same blocking behaviour and the same treatment of
// the name.
DWORD CCtiInterface::CtiDeAcquireDevice(const char* deviceName, DWORD deviceNameLength) {
  OVQScope scope("CCtiInterface::CtiDeAcquireDevice()", halvo::trace::kCategoryGeneral);
  CCtiMsgBuffer buffer;
  DWORD r = EncodeNamed<ProviderDeviceDeacquireRequest>(buffer, deviceName, deviceNameLength,
                                                        &jyrPutProviderDeviceDeacquireRequest);
  if (r != 0) return r;
  CTapiApiObject* response = nullptr;
  r = Await(*this, scope, buffer, ProviderDeviceDeacquireRequest::PDU,
            "Timeout waiting for ProcessDeacquireDeviceResponse", &response);
  return r != 0 ? r : ProcessDeacquireDeviceResponse(response);
}

// Fetches one device by name without opening an enumeration, so there is no handle to close
// afterwards. The device record is passed on for filling only after a successful wait.
DWORD CCtiInterface::SendSingleDeviceInfoFetch(DeviceInfoRecord* device, const char* deviceName,
                                               DWORD deviceNameLength) {
  OVQScope scope("CCtiInterface:: Synchronous SendSingleDeviceInfoFetch()", halvo::trace::kCategoryGeneral);
  CCtiMsgBuffer buffer;
  DWORD r =
      EncodeNamed<GetSingleDeviceInfoRequest>(buffer, deviceName, deviceNameLength, &jyrPutGetSingleDeviceInfoRequest);
  if (r != 0) return r;
  CTapiApiObject* response = nullptr;
  r = Await(*this, scope, buffer, GetSingleDeviceInfoRequest::PDU,
            "Timeout waiting for ProcessGetSingleDeviceInfoFetchResponse", &response);
  return r != 0 ? r : ProcessGetSingleDeviceInfoFetchResponse(response, device);
}

// The port form of the single-device fetch; the answer is not handled here.
DWORD BuildGetSingleDeviceInfoRequest(const char* deviceName, DWORD deviceNameLength, CtiRequest* request) {
  CCtiMsgBuffer buffer;
  const DWORD r =
      EncodeNamed<GetSingleDeviceInfoRequest>(buffer, deviceName, deviceNameLength, &jyrPutGetSingleDeviceInfoRequest);
  if (r != 0) return r;
  *request = Built(GetSingleDeviceInfoRequest::PDU, buffer);
  return 0;
}

template <class Record, class Put>
static DWORD PickupRegistration(const char* group, DWORD groupLength, const char* partition, DWORD partitionLength,
                                Put put, CtiRequest* request) {
  // Group and partition are cut and added independently, so either may be null and is then left
  // out while the other is still sent. An encoding error returns before *request is touched.
  CCtiMsgBuffer buffer;
  Record rec;
  JYR_VarDataTable table(Record::VARDATA_CAPACITY);
  std::string g = Cut(group, groupLength);
  std::string p = Cut(partition, partitionLength);
  if (group) rec.CallPickupDN = table.AddString(g.c_str());
  if (partition) rec.CallPickupPartition = table.AddString(p.c_str());
  const DWORD r = Encode(buffer, rec, [&](auto& x, auto& out) { return put(x, out, table); });
  if (r != 0) return r;
  *request = Built(Record::PDU, buffer);
  return 0;
}

// Differs from the unregister form only in the record and its encoder. The two must be changed
// together, since the record supplies the message number and table capacity and the encoder writes
// the fields.
DWORD BuildProviderRegisterPickupNotificationRequest(const char* groupNumber, DWORD groupNumberLength,
                                                     const char* partition, DWORD partitionLength,
                                                     CtiRequest* request) {
  return PickupRegistration<ProviderRegisterPickupNotificationRequest>(
      groupNumber, groupNumberLength, partition, partitionLength, &jyrPutProviderRegisterPickupNotificationRequest,
      request);
}

// Takes the same four name arguments as the registration, cut by the same rule, so equal inputs
// name the same group and partition in both messages.
DWORD BuildProviderUnRegisterPickupNotificationRequest(const char* groupNumber, DWORD groupNumberLength,
                                                       const char* partition, DWORD partitionLength,
                                                       CtiRequest* request) {
  return PickupRegistration<ProviderUnRegisterPickupNotificationRequest>(
      groupNumber, groupNumberLength, partition, partitionLength, &jyrPutProviderUnRegisterPickupNotificationRequest,
      request);
}
