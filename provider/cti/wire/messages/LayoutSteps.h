#pragma once
// A message's decoder written out from its field list at compile time: the
// same steps as jyrlayout::Decode takes for a layout walked in field order,
// without the walk. For messages received often (call events), where the
// walk's per-field branching costs more than the copying.
//
//   DWORD jyrGetX(JyrParser& in) {
//     return jyrlayout::DecodeSteps(in, kX, [](JyrParser& in) { JYR_LAYOUT_STEPS(JYR_X_FIELDS) });
//   }
//
// Only for layouts without Skip fields and without a decode order (a
// static_assert in the caller checks the first with HasSkipped).
#include "provider/cti/wire/SharedStructures.h"
#include "provider/cti/wire/messages/LayoutCodec.h"

namespace jyrlayout {

// The decode step of one field of kind K at offset.
template <Kind K>
inline void DecodeStep(JyrParser& in, size_t offset) {
  if constexpr (K < Kind::String) {
    // Words and handles came with the fixed part.
  } else if constexpr (K == Kind::String || K == Kind::MediaDevice) {
    jyrGetString(in, offset);
  } else if constexpr (K == Kind::Bytes || K == Kind::UserData || K == Kind::IPv6Bytes || K == Kind::ByteText ||
                       K == Kind::PassThroughData || K == Kind::HexAddress) {
    jyrGetByteArray(in, offset);
  } else if constexpr (K == Kind::Unicode || K == Kind::DwordArray) {
    jyrGetArray(in, offset);
  } else if constexpr (K == Kind::PartyDN) {
    jyrGetPartyDNInfo(in, offset);
  } else {
    static_assert(K == Kind::Word, "a field kind without a written-out decode step");
  }
}

template <class Steps>
inline DWORD DecodeSteps(JyrParser& in, const Layout& layout, Steps steps) {
  const DWORD fixed = DecodeFixedPart(in, layout, false);
  if (fixed != 0 || in.Malformed()) return fixed != 0 ? fixed : in.Result();
  steps(in);
  return jyrFinishParsed(in, layout.fixedEnd);
}

}  // namespace jyrlayout

// One step per row; a step after the message turned out malformed does nothing.
#define JYR_STEP_F(off, kind, name) \
  if (!in.Malformed()) jyrlayout::DecodeStep<jyrlayout::Kind::kind>(in, off);
#define JYR_STEP_L(off, kind, name, label) JYR_STEP_F(off, kind, name)
#define JYR_LAYOUT_STEPS(LIST) LIST(JYR_STEP_F, JYR_STEP_F, JYR_STEP_L)
