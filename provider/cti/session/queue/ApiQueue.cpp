#include "provider/cti/session/queue/ApiQueue.h"

#include "platform/sync/Event.h"
#include "platform/sync/KernelObject.h"
#include "provider/trace/OVQScope.h"

namespace {

struct ApiIdName {
  DWORD apiId;
  const char* name;
};

constexpr ApiIdName kApiIdNames[] = {
    {0, "Failure Response"},
    {3, "Provider Open Request"},
    {4, "Provider Open Response"},
    {9, "Provider Close Line Request"},
    {10, "Provider Close Response"},
    {11, "Provider Allocate Global Call Handle Request"},
    {12, "Provider Allocate Global Call Handle Response"},
    {13, "Provider Get Device Info Request"},
    {14, "Provider Get Device Info Response"},
    {15, "Device Registered Event"},
    {16, "Device Open Request"},
    {17, "Device Open Response"},
    {18, "Device Register Device Request"},
    {19, "Device Register Device Response"},
    {20, "Device Change Event Filter Request"},
    {21, "Device Change Event Filter Response"},
    {22, "Device Close Request"},
    {23, "Device Close Response"},
    {24, "Device Get Line Info Request"},
    {25, "Device Get Line Info Response"},
    {26, "Device Display String Request"},
    {27, "Device Display String Response"},
    {28, "Device Set Lamp Mode Request"},
    {29, "Device Set Lamp Mode Response"},
    {30, "Device Closed Event"},
    {31, "Device Mode Changed Event"},
    {32, "Device Display Changed Event"},
    {33, "Device Feature Button Pressed Event"},
    {34, "Device Key Pressed Event"},
    {35, "Device Lamp Mode Changed Event"},
    {36, "Device Ring Mode Changed Event"},
    {37, "Line Open Request"},
    {38, "Line Open Response"},
    {39, "Line Change Event Filter Request"},
    {40, "Line Change Event Filter Response"},
    {41, "Line Close Request"},
    {42, "Line Close Response"},
    {43, "Line Call Initiate Request"},
    {44, "Line Call Initiate Response"},
    {45, "Line Get Info Request"},
    {46, "Line Get Info Response"},
    {47, "Line Closed Event"},
    {48, "Line New Call Event"},
    {49, "Line Existing Call Event"},
    {50, "Call Accept Request"},
    {51, "Line Accept Response"},
    {52, "Call Answer Request"},
    {53, "Call Answer Response"},
    {58, "Call Close Request"},
    {59, "Call Close Response"},
    {60, "Call Complete Conference Request"},
    {61, "Call Complete Conference Response"},
    {62, "Call Complete Transfer Request"},
    {63, "Call Complete Transfer Response"},
    {64, "Call Dial Request"},
    {65, "Call Dial Response"},
    {66, "Call Disconnect Request"},
    {67, "Call Disconnect Response"},
    {68, "Call Play DTMF Request"},
    {69, "Call Play DTMF Response"},
    {70, "Call Play Tone Request"},
    {71, "Call Play Tone Response"},
    {72, "Call Get Info Request"},
    {73, "Call Get Info Response"},
    {74, "Call Hold Request"},
    {75, "Call Hold Response"},
    {76, "Call Redirect Request"},
    {77, "Call Redirect Response"},
    {78, "Call Retrieve Request"},
    {79, "Call Retrieve Response"},
    {80, "Call Setup Conference Request"},
    {81, "Call Setup Conference Response"},
    {82, "Call Setup Transfer Request"},
    {83, "Call Setup Transfer Response"},
    {84, "Call Closed Event"},
    {85, "Call State Changed Event"},
    {86, "Call DTMF Event"},
    {87, "Call Ring Event"},
    {88, "Call Global Call Handle Changed Event"},
    {89, "Call Tone Changed Event"},
    {90, "Call Start Reception Event"},
    {91, "Call Start Transmission Event"},
    {92, "Call Stop Reception Event"},
    {93, "Call Stop Transmission Event"},
    {94, "Get Device Info Fetch Request"},
    {95, "Get Device Info Fetch Response"},
    {96, "Get Device Info Close Request"},
    {97, "Get Device Info Close Response"},
    {98, "Get Line Info Fetch Request"},
    {99, "Get Line Info Fetch Response"},
    {100, "Get Line Info Close Request"},
    {101, "Get Line Info Close Response"},
    {106, "Call Play DTMF Complete Event"},
    {107, "Call Conference State Changed Event"},
    {108, "Call Party Info Changed Event"},
    {121, "Set Call Forward Request"},
    {122, "Set Call Forward Response"},
    {123, "Call Forward Indication Event"},
    {129, "Device UnRegistered Event"},
    {132, "Device Softkey Pressed Event"},
    {133, "Provider Feature Activated Event"},
    {134, "Device Data Passthrough Request"},
    {135, "Device Data Passthrough Response"},
    {136, "Device Data Passthrough Event"},
    {141, "Call Park Request"},
    {142, "Call Park Response"},
    {143, "Line Call UnPark Request"},
    {144, "Line Call UnPark Response"},
    {145, "ProviderGetMonitorDNInfoRequest"},
    {146, "ProviderGetMonitorDNInfoResponse"},
    {147, "GetMonitorDNFetchRequest"},
    {148, "GetMonitorDNFetchResponse"},
    {149, "GetMonitorDNCloseRequest"},
    {150, "GetMonitorDNCloseResponse"},
    {151, "ProviderCallParkDNChangedEvent"},
    {152, "Provider Register Feature Activation Request"},
    {153, "Provider Register Feature Activation Response"},
    {154, "Provider Feature Activation Unregistered Event"},
    {159, "Provider UnRegister Feature Activation Request"},
    {160, "Provider UnRegister Feature Activation Response"},
    {163, "Call Open Logical Channel"},
    {164, "Device Set RTP For Call Request"},
    {165, "Device Set RTP For Call Response"},
    {166, "Line Call Transfer Started Event"},
    {167, "Line Call Transfer Ended Event"},
    {168, "Line Call Transfer Failed Event"},
    {169, "Line Call Conference Started Event"},
    {170, "Line Call Conference Ended Event"},
    {171, "Line Call Conference Failed Event"},
    {172, "Call Direct Transfer Request"},
    {173, "Call Direct Transfer Response"},
    {174, "Call Join Request"},
    {175, "Call Join Response"},
    {176, "Barge Started Event"},
    {177, "Barge Ended Event"},
    {178, "Call Privacy Changed Event"},
    {180, "DeviceAllocateMediaResourceRequest"},
    {181, "DeviceAllocateMediaResourceResponse"},
    {182, "DeviceMediaResourceAllocatedEvent"},
    {183, "DeviceDeallocateMediaResourceRequest"},
    {184, "DeviceDeallocateMediaResourceResponse"},
    {185, "DeviceMediaResourceDeallocatedEvent"},
    {186, "DeviceUpdateMediaResourceRequest"},
    {187, "DeviceUpdateMediaResourceResponse"},
    {188, "DeviceMediaResourceUpdatedEvent"},
    {189, "DeviceRemoveMediaConnectionRequest"},
    {190, "DeviceRemoveMediaConnectionResponse"},
    {191, "DeviceMediaConnectionAddedEvent"},
    {192, "DeviceMediaConnectionRemovedEvent"},
    {193, "DeviceExistingMediaResourceEvent"},
    {194, "DeviceGetConfigInfoRequest"},
    {195, "DeviceGetConfigInfoResponse"},
    {196, "CBarge Started Event"},
    {197, "CBarge Ended Event"},
    {198, "DeviceExistingMediaResourceRequest"},
    {199, "DeviceExistingMediaResourceResponse"},
    {200, "Call Select Changed Event"},
    {201, "LineChangeAutoAcceptCallStatusRequest"},
    {202, "LineChangeAutoAcceptCallStatusResponse"},
    {203, "LineChangeAutoAcceptCallStatusEvent"},
    {204, "ExistingCallCompletedEvent"},
    {205, "DeviceExistingMediaResoursesCompletedEvent"},
    {218, "DeviceGetSnapshotResponse"},
    {219, "DeviceSnapshotEvent"},
    {220, "DeviceSnapshotCompletedEvent"},
    {221, "CallReceptionKeyEvent"},
    {222, "CallTransmissionKeyEvent"},
    {301, "Internal Async Response"},
    {302, "Internal No Answer Timer Fired Event"},
    {303, "Device Open Receive Channel Event"},
    {304, "Wave Status Event"},
    {305, "Line Completion Event"},
    {306, "Device Completion Event"},
    {307, "Call Add To Conference Request"},
    {308, "Call Prepare Add Conference Request"},
    {309, "Internal Line Dev Specific Request"},
    {311, "Internal Close Call Request"},
    {312, "Internal Get Line Info Request"},
    {316, "Internal Remove Call Event"},
    {317, "Internal Close Line Event"},
    {322, "Internal CTI Completion"},
    {324, "Internal Send Line DevSpecific Event"},
    {325, "Internal Send Line InService Event"},
};

}  // namespace
CTapiApiQueue::CTapiApiQueue() { m_WakeUpEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr); }

CTapiApiQueue::~CTapiApiQueue() {
  // The queue owns what it still holds.
  while (!IsEmpty()) delete RemoveHead();
  if (m_WakeUpEvent) {
    CloseHandle(m_WakeUpEvent);
    m_WakeUpEvent = nullptr;
  }
}

void CTapiApiQueue::AddTail(CTapiApiObject* item) {
  OVQScope scope("CTapiApiQueue::AddTail() ", halvo::trace::kCategoryGeneral);
  int32_t apiId = item ? item->GetApiID() : -1;
  int32_t count = CCriticalList<CTapiApiObject*>::AddTail(item);
  scope.Trace(halvo::trace::kLevelDetailed, "ApiID=%ld, num in request queue=%d", long(apiId), count);
  // The consumer drains the whole queue after every wake-up, and the event
  // keeps a signal until it is taken: only an item that found the queue
  // empty needs to wake it. A burst then costs one wake-up, not one a item.
  if (count == 1) {
    scope.Trace(halvo::trace::kLevelDetailed, "signaling thread that message %s is in queue.", GetApiIdName(DWORD(apiId)));
    SetEvent(m_WakeUpEvent);
  }
}

const char* CTapiApiQueue::GetApiIdName(DWORD apiId) {
  // The table is sorted by ApiID.
  size_t lo = 0, hi = sizeof kApiIdNames / sizeof kApiIdNames[0];
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (kApiIdNames[mid].apiId < apiId) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo < sizeof kApiIdNames / sizeof kApiIdNames[0] && kApiIdNames[lo].apiId == apiId) return kApiIdNames[lo].name;
  return "Unknown PDU Number";
}
