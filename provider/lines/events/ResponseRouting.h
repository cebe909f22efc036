#pragma once
// What the event thread does with the server's answers to line and call
// requests: the line of the answer's CTI line handle takes it, and an answer
// whose line has gone still ends its TAPI request, with an error.
class CQuenfelTSPLineList;
class CTapiResponse;
class CTapiResponseFailure;
class OVQScope;

namespace halvo::lineevents {

void RouteLineResponse(CQuenfelTSPLineList& lines, OVQScope& scope, const CTapiResponse& response);
void RouteCallResponse(CQuenfelTSPLineList& lines, OVQScope& scope, const CTapiResponse& response);
// A failure of line or call scope; false for a device-scope failure, which the
// lines leave to the devices.
bool RouteLineOrCallFailure(CQuenfelTSPLineList& lines, OVQScope& scope, const CTapiResponseFailure& failure);

}  // namespace halvo::lineevents
