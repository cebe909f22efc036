#include "configapp/SheetFields.h"

namespace halvo::configapp {

const std::vector<SheetField>& SheetFields() {
  using K = FieldKind;
  static const std::vector<SheetField> fields = {
      {"UpdatePolicy", 0, K::Choice, 1093, {"never", "always", "mismatch"}},
      {"AskBeforeUpdate", 0, K::Check, 1089, {}},
      {"UserName", 1, K::Text, 1018, {}},
      {"Password", 1, K::Secret, 1019, {}},
      {"PrimaryParlowAddressType", 2, K::Choice, 1047, {"none", "localhost", "ipv4", "hostname", "ipv6"}},
      {"PrimaryParlowIPv4", 2, K::Text, 1029, {}},
      {"PrimaryParlowHostName", 2, K::Text, 1030, {}},
      {"PrimaryParlowIPv6", 2, K::Text, 1133, {}},
      {"BackupParlowAddressType", 2, K::Choice, 1051, {"none", "localhost", "ipv4", "hostname", "ipv6"}},
      {"BackupParlowIPv4", 2, K::Text, 1045, {}},
      {"BackupParlowHostName", 2, K::Text, 1046, {}},
      {"BackupParlowIPv6", 2, K::Text, 1134, {}},
      {"PreferredIPAddressingmode", 2, K::Choice, 1137, {"ipv4", "ipv6"}},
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
      {"SynchronousMsgTimeoutSeconds", 6, K::Text, 1022, {}},
      {"HeartBeatIntervalSeconds", 6, K::Text, 1023, {}},
      {"ConnectRetryIntervalSeconds", 6, K::Text, 1025, {}},
      {"ProviderOpenCompletedTimeoutSeconds", 6, K::Text, 1061, {}},
      {"TFTPServerIP", 7, K::Text, 1119, {}},
      {"WaveDriver", -1, K::Choice, 1001, {"legacy", "new"}},
      {"UDPPortRangeStart", -1, K::Text, 1003, {}},
      {"UDPPortRangeEnd", -1, K::Text, 1004, {}},
  };
  return fields;
}

const SheetField* FindSheetField(const std::string& name) {
  for (const SheetField& f : SheetFields()) {
    if (name == f.name) return &f;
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

std::string ReadField(const ui::Dialog& dialog, const SheetField& field) {
  switch (field.kind) {
    case FieldKind::Text: return dialog.GetText(field.control);
    case FieldKind::Secret: return "<hidden>";
    case FieldKind::Check: return dialog.IsChecked(field.control) ? "1" : "0";
    case FieldKind::Choice: {
      const std::vector<int> ids = Group(dialog, field.control);
      for (size_t i = 0; i < ids.size() && i < field.words.size(); ++i) {
        if (dialog.IsChecked(ids[i])) return field.words[i];
      }
      return "";
    }
  }
  return "";
}

bool WriteField(ui::Dialog& dialog, const SheetField& field, const std::string& value, std::string* error) {
  const ui::Control& control = dialog.Get(field.control);
  auto usable = [&](int id) {
    const ui::Control& c = dialog.Get(id);
    if (c.enabled && c.visible) return true;
    *error = std::string(field.name) + " cannot be changed now (its field is disabled or hidden)";
    return false;
  };
  switch (field.kind) {
    case FieldKind::Text:
    case FieldKind::Secret:
      if (!usable(field.control)) return false;
      if (control.maxChars != 0 && value.size() > control.maxChars * 4) {
        *error = std::string(field.name) + " takes at most " + std::to_string(control.maxChars) + " characters";
        return false;
      }
      dialog.Type(field.control, value);
      if (control.maxChars != 0 && dialog.GetText(field.control) != value) {
        *error = std::string(field.name) + " takes at most " + std::to_string(control.maxChars) + " characters";
        return false;
      }
      return true;
    case FieldKind::Check:
      if (value != "0" && value != "1") {
        *error = std::string(field.name) + " takes 0 or 1";
        return false;
      }
      if (control.checked != (value == "1")) {
        if (!usable(field.control)) return false;
        dialog.Click(field.control);
      }
      return true;
    case FieldKind::Choice: {
      const std::vector<int> ids = Group(dialog, field.control);
      for (size_t i = 0; i < ids.size() && i < field.words.size(); ++i) {
        if (value != field.words[i]) continue;
        if (!usable(ids[i])) return false;
        dialog.Click(ids[i]);
        return true;
      }
      *error = std::string(field.name) + " takes one of:";
      for (const char* w : field.words) *error += std::string(" ") + w;
      return false;
    }
  }
  return false;
}

}  // namespace halvo::configapp
