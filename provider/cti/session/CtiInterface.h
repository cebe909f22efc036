#pragma once
// The provider's one CTI session object: owns the request map, the connect,
// receive and heartbeat threads and the link; the only road by which
// requests are sent and responses find their requests.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "platform/base/Types.h"
#include "provider/cti/session/SessionResult.h"
#include "provider/cti/session/queue/ApiObject.h"
#include "provider/cti/session/link/CtiLink.h"
#include "provider/cti/session/link/ParlowAddressInfo.h"
#include "provider/cti/session/port/ICtiRequestPort.h"
#include "provider/cti/session/port/ICtiSynchronousRequests.h"
#include "provider/cti/session/requests/CtiPendingExchange.h"
#include "provider/cti/session/threads/CtiReceiver.h"
#include "provider/cti/session/requests/PendingRecords.h"
#include "provider/cti/session/requests/RequestContext.h"
#include "provider/cti/session/requests/CtiRequestTypes.h"
#include "provider/cti/session/responses/EnumerationResponses.h"
#include "provider/cti/session/responses/LineResponses.h"
#include "provider/cti/session/threads/SessionThreadHosts.h"
#include "provider/cti/wire/SharedStructures.h"
#include "provider/cti/wire/CtiHandles.h"
#include "provider/cti/wire/JyrFraming.h"

class CCtiRequestMap;
class CCtiConnector;
class CCtiHeartbeat;
class CCtiReceiver;
class CQuenfelTSPLink;
class CJYRHelperBase;
class IEventRunNow;


// The outgoing buffer of one request.
class CCtiMsgBuffer {
 public:
  CCtiMsgBuffer() { m_Data[0] = 0; }
  virtual ~CCtiMsgBuffer() = default;
  static constexpr DWORD m_Capacity = JYR_MESSAGE_BUFFER_SIZE;
  DWORD m_Length = 0;
  BYTE m_Data[JYR_MESSAGE_BUFFER_SIZE];
};

class CCtiInterface : public ICtiRequestPort,
                      public ICtiSynchronousRequests,
                      public IHeartbeatHost,
                      public IConnectHost,
                      public ICtiLinkOwner,
                      public ICtiReceiverOwner {
 public:
  explicit CCtiInterface(CJYRHelperBase* client);
  virtual ~CCtiInterface();
  CCtiInterface(const CCtiInterface&) = delete;
  CCtiInterface& operator=(const CCtiInterface&) = delete;

  DWORD Init(CJYRHelperBase* client, DWORD syncMsgTimeout, DWORD providerOpenTimeout, DWORD heartbeatInterval,
             BYTE tlsOn);

  // Link calls.
  DWORD ConnectLink(const ParlowAddressInfo& server);
  DWORD ConnectLink_IPv6(const ParlowAddressInfo& server);
  DWORD ConnectLinkSecure(const ParlowAddressInfo& server);
  DWORD ConnectLinkSecure_IPv6(const ParlowAddressInfo& server);
  DWORD StartRecvThread();
  DWORD CloseLink() override;
  bool IsLinkConnected() const override;
  void StartReconnectProcess(int delayType, int indexHint) override;
  int ctiConnect();
  // Ends the session: the waits and the reconnecting end, beforeClose runs
  // (what must reach the server ahead of the provider's own close), then the
  // provider close goes out and the link closes. No call close is sent from
  // the provider close on: the server refuses it then.
  void ctiDisconnect(const std::function<void()>& beforeClose = {});
  // A stop (an interrupt, a shutdown): every pending synchronous wait ends
  // at once with a failure, and so does every later one, the close request
  // of ctiDisconnect included (sent, not waited for); reconnecting stops.
  // From any thread but the session's own.
  void Stop();
  // True from a stop or the start of the shutdown: a connect or handshake
  // in progress gives up.
  bool IsStopping() const override;
  void setCtiInterfaceState(DWORD state);
  bool IsShuttingDown() const override { return m_CtiInterfaceState.load() == 1; }

  // Forwards to the client.
  bool connectToParlow() override;
  int openCtiProvider() override;
  void setInitErrorCode(DWORD code) override;
  void* ThreadEntryHook() override;
  void ThreadExitHook(void* handle) override;
  int GetTspConnectState() override;
  int GetTspState() override;
  DWORD GetSyncMsgTimeout() const override { return m_SyncMsgTimeout.load(); }
  DWORD RequestedHeartbeatInterval() override;
  void StopReconnecting() override;
  bool MarkProviderOpenRefusedForGood() override;
  int GetVormelVersion(char* buffer, size_t size);
  // Changes after every provider open that brought the server's version text.
  uint32_t GetVormelVersionChanges() const { return m_VormelVersionChanges.load(std::memory_order_acquire); }
  void ReportLinkInServiceEvent(CTapiApiObject* item);
  void SetTimeouts(DWORD syncMsgTimeout, DWORD providerOpenTimeout);
  // The delay type 1 of StartReconnectProcess would wait (for tests and traces).
  DWORD ReconnectDelay(int delayType, uint32_t calendarSeconds);

  // Routing (receive thread).
  void ProcessEvent(CTapiApiObject* item) override;
  void ProcessResponse(CTapiApiObject* response) override;
  void AbortPendingRequests() override;

  // Sending.
  // The request port: the map holds the completion; its response, its
  // failure or the link's loss hands it to the event thread.
  DWORD Send(CtiRequest request, std::unique_ptr<ICtiCompletion> completion) override;
  // Frames and sends the buffer on the link's connection (or on the
  // numbered one only).
  DWORD sendCtiMessage(CCtiMsgBuffer& buffer, uint64_t connection = CQuenfelTSPLink::kAnyConnection);
  DWORD sendSynchronousCtiRequest(CCtiMsgBuffer& buffer, CTapiApiObject** response, DWORD requestMessageNumber);
  // Sends a built request and waits for its answer (the exports that must
  // return the server's answer, and the start-up exchanges).
  DWORD SendSynchronous(CtiRequest request, CTapiApiObject** response);
  // A synchronous request sent now and answered later:
  // requests that do not need each other's answers share one round trip.
  using PendingExchange = CtiPendingExchange;
  PendingExchange SendNow(CCtiMsgBuffer& buffer, DWORD requestMessageNumber);
  // For a long series of synchronous exchanges (the start-up inventory):
  // while the lease lives, a waiting sender reads its answer from the link
  // itself instead of having the receive thread hand it over.
  CReadingLease LeaseReading() override { return CReadingLease(m_pReceiver.get()); }
  DWORD sendAndProcessCtiProviderOpenRequest(CCtiMsgBuffer& buffer, CTapiApiObject** response, BYTE* monitorParkDNs,
                                             DWORD* providerId);
  DWORD sendAsyncCtiRequest(CCtiMsgBuffer& buffer, DWORD sequenceNumber, CResponseObject* record);
  DWORD sendAsynchronousCtiDeviceRequest(CCtiMsgBuffer& buffer, const CtiRequestContext& context,
                                         DWORD requestMessageNumber, const CtiDeviceHandle& handle, int32_t requestId);
  DWORD sendAsynchronousCtiLineRequest(CCtiMsgBuffer& buffer, const CtiRequestContext& context,
                                       DWORD requestMessageNumber, const CtiLineHandle& handle, int32_t requestId);
  DWORD sendAsynchronousCtiDeviceRequest(CCtiMsgBuffer& buffer, DWORD requestMessageNumber,
                                         const CtiDeviceHandle& handle, int32_t requestId);
  DWORD sendAsynchronousCtiLineRequest(CCtiMsgBuffer& buffer, DWORD requestMessageNumber,
                                       const CtiLineHandle& handle, int32_t requestId);
  DWORD SendHeartbeat(uint64_t connection) override;

  // Provider session requests.
  DWORD SendProviderOpenRequest(const char* providerName, const char* clientVersion, const char16_t* login,
                                const BYTE* password, DWORD passwordLength, const BYTE filter[4],
                                const char* applicationId, DWORD heartbeatInterval, DWORD vmAssignedApplicationId,
                                const char* pluginName, BYTE* monitorParkDNs, DWORD* providerId);
  DWORD SendProviderCloseRequest();
  DWORD SendAllocateGlobalCallHandleRequest(CtiGlobalCallHandle* handle);
  DWORD SendProviderGetCapabilitiesRequest(BYTE* controlAnyDevice, DWORD* maximumDevices, BYTE* enableIpv6,
                                           DWORD* userPermSystemConfig, BYTE* autoPickupEnabled);
  // The same split at the wire, so that requests that do not depend on the
  // capabilities go out before their answer is waited for.
  PendingExchange BeginProviderGetCapabilities();
  DWORD EndProviderGetCapabilities(PendingExchange& sent, BYTE* controlAnyDevice, DWORD* maximumDevices,
                                   BYTE* enableIpv6, DWORD* userPermSystemConfig, BYTE* autoPickupEnabled);

  // Handlers of synchronous responses: each deletes the response object.
  DWORD ProcessProviderOpenResponse(CTapiApiObject* response);
  DWORD ProcessProviderOpenCompletedEvent(CTapiApiObject* response, BYTE* monitorParkDNs, DWORD* providerId);
  DWORD ProcessProviderGetCapabilitiesResponse(CTapiApiObject* response, BYTE* controlAnyDevice,
                                               DWORD* maximumDevices, BYTE* enableIpv6, DWORD* userPermSystemConfig,
                                               BYTE* autoPickupEnabled);
  DWORD ProcessProviderCloseResponse(CTapiApiObject* response);
  DWORD ProcessProviderAllocateGlobalCallHandleResponse(CTapiApiObject* response, CtiGlobalCallHandle* handle);

  // Device, line, call and enumeration request builders
  // (DeviceRequestBuilders.cpp, LineRequestBuilders.cpp, CallRequestBuilders.cpp,
  // EnumerationRequestBuilders.cpp; handlers in ResponseHandlers.cpp).
  DWORD OpenDevice(const char* deviceName, BYTE registerFlag, const BYTE* eventFilter, uint64_t rtpAddress,
                   DWORD capabilityCount, const CtiMediaCapabilityStructure* capabilities, DWORD algorithmCount,
                   const DWORD* algorithmIds, CtiDeviceHandle* handle, DWORD mediaTermination,
                   DWORD softkeysApplicationId, DWORD failureCloseDelay) override;
  DWORD OpenDevice(const char* deviceName, BYTE registerFlag, const BYTE* eventFilter, uint64_t rtpAddress,
                   DWORD capabilityCount, const CtiMediaCapabilityStructure* capabilities, DWORD algorithmCount,
                   const DWORD* algorithmIds, const CtiIPv6Address* ipv6Address, DWORD ipv6AddressMode,
                   CtiDeviceHandle* handle, DWORD mediaTermination, DWORD softkeysApplicationId,
                   DWORD failureCloseDelay) override;
  DWORD CloseDevice(const CtiDeviceHandle& handle) override;

  DWORD CtiLineOpenLine(const char* deviceName, const char* lineName, const BYTE* eventFilter, CtiLineHandle* handle,
                        const char* linePartition) override;
  DWORD CtiLineLineInfo(const CtiLineHandle& handle, LineGetInfoResult* info, BYTE asynchronous) override;
  DWORD CtiLineCloseLine(const CtiLineHandle& handle) override;

  DWORD CtiLineCallPlayDTMF(const CtiLineHandle& line, const CtiCallHandle& call, const DWORD* digits,
                            DWORD rate) override;
  DWORD CtiLineCallPlayTone(const CtiLineHandle& line, const CtiCallHandle& call, DWORD tone,
                            DWORD direction) override;

  DWORD SendGetDeviceInfoRequest(DWORD deviceGroup, DWORD* enumerationHandle);
  DWORD SendGetDeviceInfoFetchRequest(DWORD enumerationHandle, DeviceInfoFetchResult* devices, DWORD* lastIndex);
  DWORD SendGetDeviceInfoCloseRequest(DWORD enumerationHandle);
  // The same three steps split at the wire: each Begin sends, its End waits
  // for the answer and reads it, so several enumerations share a round trip.
  PendingExchange BeginGetDeviceInfo(DWORD deviceGroup) override;
  DWORD EndGetDeviceInfo(PendingExchange& sent, DWORD* enumerationHandle) override;
  PendingExchange BeginGetDeviceInfoFetch(DWORD enumerationHandle) override;
  DWORD EndGetDeviceInfoFetch(PendingExchange& sent, DeviceInfoFetchResult* devices, DWORD* lastIndex) override;
  PendingExchange BeginGetDeviceInfoClose(DWORD enumerationHandle) override;
  DWORD EndGetDeviceInfoClose(PendingExchange& sent) override;
  // Device-list opens sent ahead of their enumeration (they share the round
  // trip of the request before it): BeginGetDeviceInfo for such a list hands
  // out the open already on its way instead of sending another. Those never
  // taken are dropped, their answers not waited for. A reading lease is held
  // from their sending until the last is taken or they are dropped.
  void SendDeviceInfoOpensAhead(std::span<const DWORD> deviceGroups);
  void DropDeviceInfoOpensAhead();
  DWORD SendDeviceGetLineInfoRequest(const char* deviceName, DWORD* enumerationHandle) override;
  DWORD SendGetLineInfoFetchRequest(DWORD enumerationHandle, LineInfoFetchResult* lines) override;
  DWORD SendGetLineInfoCloseRequest(DWORD enumerationHandle) override;
  DWORD SendProviderGetMonitorDNInfoRequest(DWORD monitorDNType, DWORD* enumerationHandle) override;
  DWORD SendGetMonitorDNFetchRequest(DWORD enumerationHandle, DWORD count, std::vector<ParkDNRecord>* parkNumbers,
                                     BYTE* more) override;
  DWORD SendGetMonitorDNCloseRequest(DWORD enumerationHandle) override;
  DWORD CtiAcquireDevice(const char* deviceName, DWORD deviceNameLength) override;
  DWORD CtiDeAcquireDevice(const char* deviceName, DWORD deviceNameLength) override;
  DWORD SendSingleDeviceInfoFetch(DeviceInfoRecord* device, const char* deviceName, DWORD deviceNameLength) override;

  DWORD ProcessProviderGetDeviceInfoResponse(CTapiApiObject* response, DWORD* enumerationHandle);
  DWORD ProcessGetDeviceInfoFetchResponse(CTapiApiObject* response, DeviceInfoFetchResult* devices, DWORD* lastIndex);
  DWORD ProcessGetDeviceInfoCloseResponse(CTapiApiObject* response);
  DWORD ProcessRegisterDeviceResponse(CTapiApiObject* response, CtiDeviceHandle* handle);
  DWORD ProcessDeviceOpenResponse(CTapiApiObject* response, CtiDeviceHandle* handle);
  DWORD ProcessDeviceGetLineInfoResponse(CTapiApiObject* response, DWORD* enumerationHandle);
  DWORD ProcessGetLineInfoFetchResponse(CTapiApiObject* response, LineInfoFetchResult* lines);
  DWORD ProcessGetLineInfoCloseResponse(CTapiApiObject* response);
  DWORD ProcessProviderGetMonitorDNInfoResponse(CTapiApiObject* response, DWORD* enumerationHandle);
  DWORD ProcessGetMonitorDNFetchResponse(CTapiApiObject* response, std::vector<ParkDNRecord>* parkNumbers, BYTE* more);
  DWORD ProcessGetMonitorDNCloseResponse(CTapiApiObject* response);
  DWORD ProcessLineOpenResponse(CTapiApiObject* response, CtiLineHandle* handle);
  DWORD ProcessLineGetInfoResponse(CTapiApiObject* response, LineGetInfoResult* info);
  DWORD ProcessCallPlayDTMFResponse(CTapiApiObject* response);
  DWORD ProcessPlayToneResponse(CTapiApiObject* response);
  DWORD ProcessAcquireDeviceResponse(CTapiApiObject* response);
  DWORD ProcessDeacquireDeviceResponse(CTapiApiObject* response);
  DWORD ProcessGetSingleDeviceInfoFetchResponse(CTapiApiObject* response, DeviceInfoRecord* device);
  // End of the device, line, call and enumeration request builders.

  // Members the threads reach.
  CCtiHeartbeat* GetHeartbeat() const { return m_pHeartbeat.get(); }
  CQuenfelTSPLink* GetLink() const { return m_TCPLink.get(); }
  CJYRHelperBase* GetClient() const { return m_pJyrHelperBase; }
  CCtiRequestMap* GetRequestMap() const { return m_pCtiRequestMap.get(); }
  CCtiReceiver* GetReceiver() const { return m_pReceiver.get(); }
  CCtiConnector* GetConnector() const { return m_pConnector.get(); }

 private:
  DWORD ConnectPlain(const ParlowAddressInfo& server, bool ipv6);
  DWORD ConnectSecureFamily(const ParlowAddressInfo& server, bool ipv6);
  // Makes sure the previous receive thread has ended and its sockets are freed.
  void RetirePreviousLink();
  friend class CtiSynchronousWait;
  using SynchronousWait = CtiSynchronousWait;
  // Ends the pending synchronous waits and the reconnecting (Stop, and the
  // first step of ctiDisconnect).
  void EndWaits();
  // Maps a pending record; a record that held the number before is failed.
  void MapPendingRecord(DWORD sequenceNumber, CResponseObject* record);
  // Completes an asynchronous request: the saved context, handle and request
  // id go into the response, which goes to the provider.
  void CompleteAsynchronous(std::unique_ptr<CResponseObject> record, CTapiApiObject* response);
  // Hands a held completion to the event thread with its response, or with
  // why no response will come.
  void PostCompletion(std::unique_ptr<CResponseObject> record, std::unique_ptr<CTapiApiObject> response);
  void PostAbandoned(std::unique_ptr<CResponseObject> record, CtiAbandonReason reason);
  // Numbers the message, maps a synchronous record for it, sends it and
  // waits for its response. A buffer is framed and sent by sendCtiMessage;
  // without one the message goes out as it is, length bytes.
  DWORD ExchangeSynchronous(CCtiMsgBuffer* buffer, BYTE* message, DWORD requestMessageNumber,
                            CTapiApiObject** response, size_t length = 0);

  // Destroyed in the order the destructor gives, not in declaration order.
  std::unique_ptr<CCtiRequestMap> m_pCtiRequestMap;
  std::unique_ptr<CCtiConnector> m_pConnector;
  std::unique_ptr<CCtiHeartbeat> m_pHeartbeat;
  std::unique_ptr<CCtiReceiver> m_pReceiver;
  std::unique_ptr<CQuenfelTSPLink> m_TCPLink;
  CJYRHelperBase* m_pJyrHelperBase = nullptr;
  // The client as a provider that lets the receive thread run a completion in
  // its event thread's place (null when it does not), cast where the client
  // is set: the cross-cast walks the provider's bases, too dear for every answer.
  std::atomic<IEventRunNow*> m_RunNow{nullptr};
  std::atomic<DWORD> m_SyncMsgTimeout{15000};
  std::atomic<DWORD> m_ProviderOpenTimeout{30000};
  DWORD m_CtiDscp = 24;
  char m_VormelVersion[1024] = {};
  std::atomic<uint32_t> m_VormelVersionChanges{0};
  std::atomic<DWORD> m_CtiInterfaceState{0};
  std::atomic<bool> m_StopRequested{false};
  // The device-list opens sent ahead, by list, and the lease held for them:
  // the receive thread lends its turn once it has read the answer before
  // theirs, so their answers, and the enumeration's that follow under the
  // enumeration's own lease, are read by the thread that waits for them
  // rather than handed over to it.
  std::mutex m_OpensAheadLock;
  std::vector<std::pair<DWORD, std::unique_ptr<PendingExchange>>> m_OpensAhead;
  std::unique_ptr<CReadingLease> m_OpensAheadLease;
  // Held while a call close is sent, and while the provider close is decided:
  // every call close goes out ahead of the provider close or not at all.
  std::mutex m_ProviderCloseOrderLock;
  bool m_ProviderCloseSent = false;
  // Held while a link is connected and its receive thread started, and while
  // a link is closed and its receive thread joined. The connector retries on
  // its own thread the moment a link goes down, while the thread that closed
  // it may still be joining the old receive thread: unserialised, the close
  // freed the new link's sockets and forgot its receive thread, which then
  // outlived the session. Recursive: a failed connect closes the link itself.
  std::recursive_mutex m_LinkLifecycleLock;
};
