#include "provider/cti/session/port/CtiCompletionItem.h"

#include <utility>

#include "provider/cti/session/responses/TapiResponse.h"

CCtiCompletionItem::CCtiCompletionItem(std::unique_ptr<ICtiCompletion> completion,
                                       std::unique_ptr<CTapiApiObject> response)
    : CTapiApiObject(kApiInternalCtiCompletion), m_Completion(std::move(completion)), m_Response(std::move(response)) {}

CCtiCompletionItem::CCtiCompletionItem(std::unique_ptr<ICtiCompletion> completion, CtiAbandonReason reason)
    : CTapiApiObject(kApiInternalCtiCompletion), m_Completion(std::move(completion)), m_Abandoned(reason) {}

CCtiCompletionItem::~CCtiCompletionItem() = default;

void CCtiCompletionItem::Run() {
  std::unique_ptr<ICtiCompletion> completion = std::move(m_Completion);
  if (!completion) return;
  if (m_Abandoned) {
    completion->Abandoned(*m_Abandoned);
  } else if (!m_Response) {
    completion->Abandoned(CtiAbandonReason::Stopped);
  } else if (m_Response->GetApiID() == 0) {
    // A failure response: the server's code (or the session's own).
    const auto* failure = dynamic_cast<const CTapiResponse*>(m_Response.get());
    completion->Failed(failure ? failure->Head().result : kResultRefused);
  } else {
    completion->Succeeded(std::move(m_Response));
  }
}
