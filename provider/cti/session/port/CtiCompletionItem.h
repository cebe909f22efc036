#pragma once
// A request's completion on its way to the event thread, with how the
// request ended: the server's response, or why none will come.
#include <memory>
#include <optional>

#include "provider/cti/session/port/ICtiCompletion.h"
#include "provider/cti/session/queue/InternalItems.h"

class CCtiCompletionItem : public CTapiApiObject {
 public:
  // The server answered (a failure response included).
  CCtiCompletionItem(std::unique_ptr<ICtiCompletion> completion, std::unique_ptr<CTapiApiObject> response);
  // No answer will come.
  CCtiCompletionItem(std::unique_ptr<ICtiCompletion> completion, CtiAbandonReason reason);
  ~CCtiCompletionItem() override;

  // Runs the completion (on the event thread); later calls do nothing.
  void Run();

 private:
  std::unique_ptr<ICtiCompletion> m_Completion;
  std::unique_ptr<CTapiApiObject> m_Response;
  std::optional<CtiAbandonReason> m_Abandoned;
};
