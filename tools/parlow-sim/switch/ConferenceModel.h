#pragma once
// The simulated switch's conferences and transfers, on top of its calls.
//
//   a line's leg that is a party of a conference another controls talks to
//   its bridge ("Conference", number CFB<id>): a conference the line builds
//   on that leg has the bridge as a party (a chained conference)
//
//   set up conference   the line's leg goes on hold and a consult call is
//   (or add to one)     placed from the line (as a call the line makes); the
//                       response names the consult leg
//   complete conference the consult leg (of any open line of the phone) goes
//                       idle (reason 9), its far party
//                       joins the line's conference (made with the held
//                       call's far party when there is none yet); every
//                       open line in it hears a party-added event, the
//                       controller's line the end of the set-up
//   drop party          the party leaves; the others hear party-dropped; a
//                       conference of two dissolves at the switch
//   join                the other legs go idle and their far parties join
//                       the primary leg's conference; the other legs may be
//                       on any open line of the primary's device (a join
//                       across lines), and each such line hears the end of
//                       the set-up too
//   set up transfer     as a conference set-up
//   direct transfer     both legs of the line go idle; their far parties
//                       are left connected to each other
//
// And for the far ends (switch commands):
//   conference-in       the far end of a line's call brings another party
//                       in: the line's call is in a conference it did not
//                       set up (the far end controls it)
//   party-leaves        a far party hangs up out of its conference; the
//                       others hear party-dropped, two left dissolve it
//   party-name          a far party's name changes; the others hear
//                       party-updated
//   remote-in-use       a line's calls are in use on another phone that
//                       shares the line: its conference events say so
//   consult-from        the next consult call is placed from another line
//                       (rolled over): the response names that line
//   join                the phone's user joins a line's call with a call
//                       of another line of the phone (or of the same line)
//   join-order          the order in which a join's (or a completed
//                       conference's) events leave: the joined calls' IDLE,
//                       the membership events, the end of the set-up
//
// Not thread-safe: SimSwitch serialises every call.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tools/parlow-sim/switch/CallModel.h"

class JyrMessageView;

namespace parlowsim {

struct ConferenceParty;

class ConferenceModel {
 public:
  explicit ConferenceModel(CallModel& calls) : m_calls(calls) {}

  // Whether the request number is one of the conference or transfer requests.
  static bool Serves(uint32_t pdu);
  // Serves the request: 0 with the answer set, or the CTI error to answer with.
  uint32_t Request(const JyrMessageView& request, uint32_t sequence, std::vector<uint8_t>* answer, ModelOutput* out);

  // The parties of the conference of the line's leg ("" numbers when none), for tests and people.
  std::vector<std::string> PartiesOf(uint32_t legId) const;

  // The far ends' commands: 0, or the CTI error when no call or party fits.
  uint32_t ConferenceIn(const std::string& far, const std::string& number, ModelOutput* out);
  uint32_t PartyLeaves(const std::string& number, ModelOutput* out);
  uint32_t PartyName(const std::string& number, const std::string& name, ModelOutput* out);
  // 0, or kCtiUndefinedLine when NUMBER is no line of the switch.
  uint32_t SetRemoteInUse(const std::string& number, bool on);
  uint32_t ConsultFrom(const std::string& number);
  // The user of the phone of line PRIMARY joins its connected call with the
  // held (else connected) call of line OTHER, a line of the same phone;
  // PRIMARY == OTHER joins two calls of one line.
  uint32_t JoinLines(const std::string& primary, const std::string& other, ModelOutput* out);
  // The order of a join's events from now on: "IME" (the default) and its
  // permutations, I the joined calls' IDLE, M the membership events, E the
  // end of the set-up. kCtiIllegalCallState for anything else.
  uint32_t SetJoinOrder(const std::string& order);

 private:
  struct Party {
    std::string number;
    uint32_t legId = 0;
    std::string name;  // a far party's name once it changed ("": none)
  };
  struct Conference {
    uint32_t id = 0;
    std::string controller;  // the controlling line's number
    uint32_t controllerLeg = 0;
    std::vector<Party> parties;  // the controller first
  };

  uint32_t SetupConsult(uint32_t pdu, uint32_t lineId, uint32_t legId, uint32_t newGlobalId,
                        const std::string& destination, uint32_t sequence, std::vector<uint8_t>* answer,
                        ModelOutput* out);
  uint32_t CompleteConference(uint32_t lineId, uint32_t consultLeg, uint32_t confLeg, ModelOutput* out);
  uint32_t DropParty(uint32_t lineId, uint32_t confLeg, uint32_t partyLeg, ModelOutput* out);
  uint32_t Join(uint32_t lineId, uint32_t primaryLeg, const std::vector<uint32_t>& others, ModelOutput* out);
  uint32_t DirectTransfer(uint32_t lineId, uint32_t legId, uint32_t consultLeg, ModelOutput* out);
  // The party leaves its conference: its leg goes, the others hear it, and
  // two parties left talk directly (the bridge goes).
  void Leave(std::vector<Conference>::iterator conf, std::vector<Party>::iterator party, ModelOutput* out);
  // The joined legs go idle, the conference's lines hear the new party and
  // the end of the set-up, in the join order.
  void ReportJoined(CallModel::Call* const* joined, const int* sides, size_t count, const Conference& conf,
                    const Party& added, const std::vector<uint32_t>& idleLegs, ModelOutput* out);
  // The conference and party of a far party's number; false when none.
  bool FindFarParty(const std::string& number, std::vector<Conference>::iterator* conf,
                    std::vector<Party>::iterator* party);

  // The line's leg of the given id, on the open line of lineId.
  CallModel::Call* LineLeg(uint32_t lineId, uint32_t legId, int* side);
  // The same, on any open line of the device of lineId's line.
  CallModel::Call* DeviceLeg(uint32_t lineId, uint32_t legId, int* side);
  // The first leg of the open line NUMBER in the state, not excluded; 0 when none.
  uint32_t LegInState(const std::string& number, uint32_t state, uint32_t excluded) const;
  Conference* ConferenceOf(uint32_t controllerLeg);
  Conference& NewConference(const std::string& controller, uint32_t controllerLeg);
  static std::string BridgeId(const Conference& conf);
  // The far party of the line's leg: its call's other leg, or the bridge of
  // the conference the leg is a party of when another controls it.
  bool FarPartyOf(uint32_t legId, Party* party);
  void ReportState(CallModel::Call& call, int side, uint32_t state, uint32_t cause, uint32_t reason, ModelOutput* out);
  // A conference-state event to every open line among the parties.
  void ReportMembership(const Conference& conf, uint32_t modified, const Party& changed,
                        const std::vector<uint32_t>& idleLegs, ModelOutput* out);
  void ReportSetupEnded(const Conference& conf, const std::vector<uint32_t>& idleLegs, ModelOutput* out);
  ConferenceParty Reported(const Party& party) const;

  CallModel& m_calls;
  std::vector<Conference> m_conferences;
  uint32_t m_nextConferenceId = 1;
  std::set<std::string> m_remoteInUse;  // lines whose calls another phone has
  std::string m_consultFrom;            // the line of the next consult call ("": the set-up's own)
  std::string m_joinOrder = "IME";      // see SetJoinOrder
};

}  // namespace parlowsim
