/*
 * Binds setting names to dialog controls through one table, then reads or changes a setting by
 * reading, typing into or clicking its control. A caller looks up a row with FindSheetField and
 * passes the row and its alias flag to ReadField or WriteField, along with the dialog of the row's
 * page. The flag decides the unit: under its own name a scaled setting is converted on the way in
 * and out, while under its alias the page's text passes unchanged.
 */
#include "configapp/SheetFields.h"

#include "provider/foundation/SettingRules.h"

namespace halvo::configapp {

// Built on the first call and constant from then on, so the row pointers FindSheetField returns
// stay valid until the program ends.
const std::vector<SheetField>& SheetFields() {
  using K = FieldKind;
  // A word must stand at the same place as its button in the radio group, because reading and
  // writing pair the two by index. A control id has meaning only together with its page: 1001 is
  // an edit on page 4 but the first radio button of the driver dialog. Rows may share a control,
  // as PrimaryParlowAddress and PrimaryParlowIPv4 share 1029.
  static const std::vector<SheetField> fields = {
      {"UpdatePolicy", 0, K::Choice, 1093, {"never", "always", "mismatch"}},
      {"AskBeforeUpdate", 0, K::Check, 1089, {}},
      {"UserName", 1, K::Text, 1018, {}},
      {"Password", 1, K::Secret, 1019, {}},
      {"PrimaryParlowAddressType", 2, K::Choice, 1047, {"none", "localhost", "ipv4", "hostname", "ipv6"}, nullptr, true},
      {"PrimaryParlowAddress", 2, K::Text, 1029, {}, nullptr, false, 1030},
      {"PrimaryParlowIPv4", 2, K::Text, 1029, {}},
      {"PrimaryParlowHostName", 2, K::Text, 1030, {}},
      {"PrimaryParlowAddress_IPv6", 2, K::Text, 1133, {}, "PrimaryParlowIPv6"},
      {"BackupParlowAddressType", 2, K::Choice, 1051, {"none", "localhost", "ipv4", "hostname", "ipv6"}, nullptr, true},
      {"BackupParlowAddress", 2, K::Text, 1045, {}, nullptr, false, 1046},
      {"BackupParlowIPv4", 2, K::Text, 1045, {}},
      {"BackupParlowHostName", 2, K::Text, 1046, {}},
      {"BackupParlowAddress_IPv6", 2, K::Text, 1134, {}, "BackupParlowIPv6"},
      {"PreferredIPAddressingmode", 2, K::Choice, 1137, {"ipv4", "ipv6", "both"}, nullptr, true},
      {"EnableSecureConnection", 3, K::Check, 1112, {}},
      {"FetchCertificate", 3, K::Check, 1117, {}},
      {"AuthString", 3, K::Secret, 1114, {}},
      {"InstanceID", 3, K::Text, 1116, {}},
      {"TOLVIPAddress", 3, K::Text, 1118, {}},
      {"TOLVPort", 3, K::Text, 1129, {}},
      {"NumRetriesForCertFetch", 3, K::Text, 1124, {}},
      {"RetryIntervalForCertFetch", 3, K::Text, 1126, {}},
      {"TFTPIPAddress", 3, K::Text, 1119, {}},
      {"NumWaveDevices", 4, K::Text, 1001, {}},
      {"EnumAutomatedVoiceOnly", 4, K::Check, 1011, {}},
      {"AllDevicesDoSilenceSuppression", 4, K::Check, 1016, {}},
      {"PCMEnergyLevel", 4, K::Text, 1017, {}},
      {"TraceOn", 5, K::Check, 1032, {}},
      {"TraceFileSize", 5, K::Text, 1038, {}},
      {"TraceNumFiles", 5, K::Text, 1035, {}},
      {"TraceFilePath", 5, K::Text, 1037, {}},
      {"TspTrace", 5, K::Check, 1044, {}},
      {"TspTraceLevel", 5, K::Choice, 1040, {"error", "detailed"}},
      {"CtiTrace", 5, K::Check, 1043, {}},
      {"TspiTrace", 5, K::Check, 1042, {}},
      {"SynchronousMsgTimeout", 6, K::Text, 1022, {}, "SynchronousMsgTimeoutSeconds"},
      {"HeartBeatInterval", 6, K::Text, 1023, {}, "HeartBeatIntervalSeconds"},
      {"ConnectRetryInterval", 6, K::Text, 1025, {}, "ConnectRetryIntervalSeconds"},
      {"ProviderOpenCompletedEventTimeout", 6, K::Text, 1061, {}, "ProviderOpenCompletedTimeoutSeconds"},
      {"TFTPServerIP", 7, K::Text, 1119, {}},
      {"WaveDriver", -1, K::Choice, 1001, {"legacy", "new"}},
      {"UDPPortRangeStart", -1, K::Text, 1003, {}},
      {"UDPPortRangeEnd", -1, K::Text, 1004, {}},
  };
  return fields;
}

// The first matching row wins. *alias is set only on a match, so after a null result it still
// holds what the caller put there.
const SheetField* FindSheetField(const std::string& name, bool* alias) {
  for (const SheetField& f : SheetFields()) {
    const bool byAlias = f.alias != nullptr && name == f.alias;
    if (name != f.name && !byAlias) continue;
    if (alias) *alias = byAlias;
    return &f;
  }
  return nullptr;
}

namespace {

// The buttons of a radio group, in order.
std::vector<int> Group(const ui::Dialog& dialog, int first) {
  std::vector<int> ids;
  for (int id : dialog.Order()) {
    const ui::Control& c = dialog.Get(id);
    if (c.kind == ui::ControlKind::Radio && c.radioGroup == first) ids.push_back(id);
  }
  return ids;
}

}  // namespace

namespace {

// The edit that holds a field's value now: of two, the enabled one (none: -1).
int EditOf(const ui::Dialog& dialog, const SheetField& field) {
  if (field.otherControl == 0) return field.control;
  // The first edit wins if both are enabled. PrimaryParlowAddress is thus read from 1029 while
  // that is enabled, otherwise from 1030.
  if (dialog.Get(field.control).enabled) return field.control;
  return dialog.Get(field.otherControl).enabled ? field.otherControl : -1;
}

// The rule of a setting the page shows in a unit of its own, or null.
const settings::SettingRule* ScaledRule(const SheetField& field) {
  // A scale of 1 gives null just as a missing rule does, so callers pass such text through without
  // conversion.
  const settings::SettingRule* rule = settings::FindSettingRule(field.name);
  return rule && rule->pageScale > 1 ? rule : nullptr;
}

// A number of the setting's units (digits only) as the page shows it; false when it is not one.
bool ToPageText(const settings::SettingRule& rule, const std::string& value, std::string* page) {
  // Ten digits are enough for the largest 32-bit value, 4294967295, and the limit keeps stoull
  // from throwing. Digits only also turns away signs and fractions such as 15.5.
  if (value.empty() || value.size() > 10 || value.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long long v = std::stoull(value);
  // Ten digits can still exceed 32 bits: 9999999999 stops here, before the cast below would cut
  // it.
  if (v > 0xFFFFFFFFull) return false;
  *page = settings::PageText(rule, static_cast<uint32_t>(v));
  return true;
}

}  // namespace

std::string ReadField(const ui::Dialog& dialog, const SheetField& field, bool alias) {
  switch (field.kind) {
    case FieldKind::Text: {
      const int edit = EditOf(dialog, field);
      const std::string text = edit < 0 ? "" : dialog.GetText(edit);
      const settings::SettingRule* rule = ScaledRule(field);
      uint32_t value = 0;
      // A page text of 20 for SynchronousMsgTimeout comes back as 20000 under its own name and as
      // 20 under the alias. Text the rule cannot parse is returned as it stands.
      if (alias || rule == nullptr || !settings::ParsePageText(*rule, text, &value)) return text;
      return std::to_string(value);
    }
    case FieldKind::Secret: return "<hidden>";
    case FieldKind::Check: return dialog.IsChecked(field.control) ? "1" : "0";
    case FieldKind::Choice: {
      const std::vector<int> ids = Group(dialog, field.control);
      // Both bounds are needed because the group comes from the dialog and the words from the
      // table. With no button checked the result is empty.
      for (size_t i = 0; i < ids.size() && i < field.words.size(); ++i) {
        if (dialog.IsChecked(ids[i])) return field.numbered ? std::to_string(i) : field.words[i];
      }
      return "";
    }
  }
  return "";
}

bool WriteField(ui::Dialog& dialog, const SheetField& field, const std::string& given, std::string* error,
                bool alias) {
  std::string value = given;
  // Conversion happens before the dialog is touched, so a malformed number changes nothing.
  // SynchronousMsgTimeout=20000 becomes the text 20, which is then typed as a person would type
  // it.
  const settings::SettingRule* rule = field.kind == FieldKind::Text && !alias ? ScaledRule(field) : nullptr;
  if (rule && !ToPageText(*rule, given, &value)) {
    *error = std::string(field.name) + " takes a number of " + rule->unit + " (" + settings::RuleRangeText(*rule) +
             "); or use " + field.alias + " in seconds";
    return false;
  }
  const int edit = field.kind == FieldKind::Text ? EditOf(dialog, field) : field.control;
  if (edit < 0) {
    *error = std::string(field.name) + " is the address of an IPv4 or host-name server: choose that type first";
    return false;
  }
  const ui::Control& control = dialog.Get(edit);
  auto usable = [&](int id) {
    const ui::Control& c = dialog.Get(id);
    if (c.enabled && c.visible) return true;
    *error = std::string(field.name) + " cannot be changed now (its field is disabled or hidden)";
    return false;
  };
  switch (field.kind) {
    case FieldKind::Text:
    case FieldKind::Secret:
      if (!usable(edit)) return false;
      // A UTF-8 character takes at most four bytes, so a longer value cannot fit. With a limit of
      // 15 characters, 61 bytes are refused without typing.
      if (control.maxChars != 0 && value.size() > control.maxChars * 4) {
        *error = std::string(field.name) + " takes at most " + std::to_string(control.maxChars) + " characters";
        return false;
      }
      dialog.Type(edit, value);
      // The byte check above lets through values that are only somewhat too long; reading the edit
      // back shows whether it took the whole value.
      if (control.maxChars != 0 && dialog.GetText(edit) != value) {
        *error = std::string(field.name) + " takes at most " + std::to_string(control.maxChars) + " characters";
        return false;
      }
      return true;
    case FieldKind::Check:
      if (value != "0" && value != "1") {
        *error = std::string(field.name) + " takes 0 or 1";
        return false;
      }
      // A click flips the box, so it is sent only when the state differs. A box already in the
      // wanted state counts as success even while disabled.
      if (control.checked != (value == "1")) {
        if (!usable(field.control)) return false;
        dialog.Click(field.control);
      }
      return true;
    case FieldKind::Choice: {
      const std::vector<int> ids = Group(dialog, field.control);
      for (size_t i = 0; i < ids.size() && i < field.words.size(); ++i) {
        // For a numbered choice both spellings select the same button: "ipv4" and "2" each pick
        // the third button of PrimaryParlowAddressType.
        if (value != field.words[i] && !(field.numbered && value == std::to_string(i))) continue;
        // The matching button itself is tested, and this happens even when it is already the
        // checked one.
        if (!usable(ids[i])) return false;
        dialog.Click(ids[i]);
        return true;
      }
      *error = std::string(field.name) + " takes one of:";
      for (size_t i = 0; i < field.words.size(); ++i) {
        *error += field.numbered ? " " + std::to_string(i) + " (" + field.words[i] + ")" : std::string(" ") + field.words[i];
      }
      return false;
    }
  }
  return false;
}

}  // namespace halvo::configapp
