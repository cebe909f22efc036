#pragma once
// What a conference call takes over of the media of the call it stands in
// for: the SRTP key records of the directions that announced keys, and the
// DSCP value once transmission started. Applications that asked for media
// events hear of each copy on the new call.
//
// Event thread only.
class CQuenfelTSPCall;
class ICallLine;

namespace halvo::conference {

void CopySRTPInfoToConferenceParent(ICallLine& line, CQuenfelTSPCall* parent, const CQuenfelTSPCall* original);
void CopyDSCPInfoToConferenceParent(ICallLine& line, CQuenfelTSPCall* parent, const CQuenfelTSPCall* original);

}  // namespace halvo::conference
