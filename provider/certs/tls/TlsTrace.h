#pragma once
// The trace of a TLS call's outcome, shared by the helper and the socket.
class OVQScope;

// code: the TLS library's error code of the call; result: the call's result.
void TraceSSLErrorDetails(OVQScope& scope, int code, int result);
