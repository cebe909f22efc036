#include "provider/cti/wire/messages/ProviderSessionMessages.h"

void ProviderOpenRequest::Trace(const JyrMessageView&) {}
void ProviderCloseRequest::Trace(const JyrMessageView&) {}
void ProviderAllocateGlobalCallHandleRequest::Trace(const JyrMessageView&) {}
void ProviderGetCapabilitiesRequest::jyrTraceOut(const JyrMessageView&) {}
void Heartbeat::Trace(const JyrMessageView&) {}
void FailureResponse::jyrTrace(const JyrMessageView&) {}
void ProviderOpenResponse::jyrTraceIn(const JyrMessageView&) {}
void ProviderCloseResponse::Trace(const JyrMessageView&) {}
void ProviderCloseResponse::jyrTrace(const JyrMessageView&) {}
void ProviderAllocateGlobalCallHandleResponse::jyrTrace(const JyrMessageView&) {}
void ProviderOpenCompletedEvent::Trace(const JyrMessageView&) {}
void ProviderOpenCompletedEvent::jyrTrace(const JyrMessageView&) {}
void ProviderGetCapabilitiesResponse::jyrTraceIn(const JyrMessageView&) {}
void ProviderClosedEvent::Trace(const JyrMessageView&) {}
void ProviderClosedEvent::jyrTrace(const JyrMessageView&) {}
