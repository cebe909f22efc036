/*
 * Drives the configuration sheet and the media-driver dialog without a browser, by filling their
 * controls and pressing their buttons, so the dialogs' own checks decide what is accepted. A set
 * command parses its assignments before it opens a dialog, writes the fields, presses OK, asks for
 * the store, and then runs the matching get command to print what a fresh read gives. Message
 * boxes have no window here, so they are taken from their record and printed as lines of the error
 * stream.
 */
#include "configapp/CommandLine.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>

#include "configapp/CChooseDriver.h"
#include "configapp/ConfigureSession.h"
#include "configapp/SheetFields.h"
#include "platform/memory/SecureWipe.h"
#include "platform/ui/MessageBox.h"

namespace halvo::configapp {
namespace {

// Prints the message boxes shown so far; true when there were any.
bool PrintBoxes(std::ostream& to, const char* prefix) {
  bool any = false;
  for (const ui::MessageBoxRecord& box : ui::TakeMessageBoxes()) {
    std::string text = box.text;
    // Line breaks inside a box become spaces, so each box gives one line under one prefix.
    for (char& c : text) {
      if (c == '\n') c = ' ';
    }
    to << prefix << text << "\n";
    any = true;
  }
  return any;
}

// Goes by ReadInstalledInstances() and not by NumTSPs alone: with a count of 2 and a key for 5,
// instances 1, 2 and 5 pass and 3 does not.
bool CheckInstance(int instance, std::ostream& err) {
  InstalledInstances found;
  std::string error;
  if (!ReadInstalledInstances(&found, &error)) {
    err << "halvo-config: " << error << "\n";
    return false;
  }
  if (std::find(found.instances.begin(), found.instances.end(), instance) != found.instances.end()) return true;
  err << "halvo-config: there is no instance " << instance << " (NumTSPs of the provider key is " << found.count
      << " and no key of that instance holds settings; \"list\" shows the instances)\n";
  return false;
}

// The settings of the session could not be read: said, and nothing goes on.
bool CheckRead(const ConfigureSession& session, std::ostream& err) {
  // After a failed read the sheet shows defaults, and printing or storing those would pass them
  // off as the instance's settings.
  if (session.SettingsRead()) return true;
  err << "halvo-config: the settings of " << InstanceName(session.Instance())
      << " cannot be read from the registry: check that $HALVO_ROOT/var/lib/halvo/registry.db exists and this user "
         "may read it\n";
  return false;
}

// The first line of a file holding a secret; a folder, an unreadable file
// or an empty first line is refused, naming the file.
bool ReadSecret(const std::string& name, const std::string& path, std::string* secret, std::ostream& err) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    err << "halvo-config: " << name << "File: cannot read " << path << ": " << std::strerror(errno) << "\n";
    return false;
  }
  // Checked before opening, because on Linux a folder can be opened for reading without an error
  // and a named pipe could block.
  if (!S_ISREG(st.st_mode)) {
    err << "halvo-config: " << name << "File: " << path
        << " is not a file (the secret is read from the first line of a file)\n";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    err << "halvo-config: " << name << "File: cannot read " << path << ": " << std::strerror(errno) << "\n";
    return false;
  }
  std::getline(in, *secret);
  // A file with CRLF line ends leaves a carriage return after getline. Other white space stays
  // part of the secret.
  if (!secret->empty() && secret->back() == '\r') secret->pop_back();
  // A first line without a line break only sets the end-of-file bit, which is fine; an empty file
  // shows as an empty string.
  if (in.bad() || secret->empty()) {
    err << "halvo-config: " << name << "File: " << path << " holds no secret on its first line\n";
    return false;
  }
  return true;
}

// One parsed NAME=VALUE. The destructor overwrites the value, since it may be a secret. Declaring
// it leaves the type without an implicit move, so a growing vector would copy the strings.
struct Assignment {
  const SheetField* field = nullptr;
  std::string name;    // as given: the setting's name or its alias
  bool alias = false;
  std::string value;
  ~Assignment() { SecureWipe(value.data(), value.size()); }
};

// Stops at the first bad text. The driver flag picks the half of the field table that is allowed:
// fields with a negative page belong to the media-driver dialog, the others to the sheet.
bool ParseAssignments(const std::vector<std::string>& texts, bool driver, std::vector<Assignment>* out,
                      std::ostream& err) {
  // Room for every entry up front, so emplace_back never reallocates and copies a secret already
  // read.
  out->reserve(texts.size());
  for (const std::string& text : texts) {
    const size_t eq = text.find('=');
    // The first equals sign splits, so a value may contain more of them; "=x" has no name and is
    // refused.
    if (eq == std::string::npos || eq == 0) {
      err << "halvo-config: expected NAME=VALUE, got \"" << text << "\"\n";
      return false;
    }
    std::string name = text.substr(0, eq);
    // PasswordFile=PATH names the setting Password and marks the value as a path. A bare "File" is
    // too short to be cut and stays a name.
    const bool fromFile = name.size() > 4 && name.compare(name.size() - 4, 4, "File") == 0;
    if (fromFile) name.resize(name.size() - 4);
    bool alias = false;
    const SheetField* field = FindSheetField(name, &alias);
    if (driver && name == "MediaChannels") {
      err << "halvo-config: MediaChannels follows from the port range and is not set itself: set UDPPortRangeStart "
             "and UDPPortRangeEnd (two ports a channel)\n";
      return false;
    }
    if (!field || (field->page < 0) != driver) {
      err << "halvo-config: no setting named " << name << " (\"get\" lists them)\n";
      return false;
    }
    // Catches both mismatches: a secret given directly and a plain setting given as a file.
    if ((field->kind == FieldKind::Secret) != fromFile) {
      err << "halvo-config: " << name
          << (fromFile ? " is set directly: use " + name + "=VALUE\n"
                       : " is a secret and is read from a file: use " + name + "File=PATH\n");
      return false;
    }
    out->emplace_back();
    out->back().field = field;
    out->back().name = name;
    out->back().alias = alias;
    if (fromFile) {
      // The entry is already in the vector, so the secret is read straight into the string its
      // destructor wipes.
      if (!ReadSecret(name, text.substr(eq + 1), &out->back().value, err)) return false;
    } else {
      out->back().value = text.substr(eq + 1);
    }
  }
  return true;
}

}  // namespace

int ListCommand(std::ostream& out, std::ostream& err) {
  InstalledInstances found;
  std::string error;
  if (!ReadInstalledInstances(&found, &error)) {
    err << "halvo-config: " << error << "\n";
    return 1;
  }
  if (found.instances.empty()) {
    out << "no provider instance is installed (NumTSPs of the provider key is 0 or missing, and no instance key "
           "holds settings). The installer adds one; by hand: "
        << AddInstancesCommand(1) << "\n";
  }
  for (int n : found.instances) {
    out << InstanceName(n);
    // A number above the count can only come from an instance key. The suggested command raises
    // NumTSPs to that number, which lists those between as well: with count 2 and key 5, the page
    // would then list 1 to 5.
    if (static_cast<unsigned>(n) > found.count) {
      out << " (its key holds settings, but NumTSPs is " << found.count
          << ", so the page's instance list leaves it out; to list it: " << AddInstancesCommand(static_cast<unsigned>(n))
          << ")";
    }
    out << "\n";
  }
  return 0;
}

int GetCommand(int instance, const std::vector<std::string>& names, std::ostream& out, std::ostream& err) {
  if (!CheckInstance(instance, err)) return 1;
  for (const std::string& name : names) {
    const SheetField* f = FindSheetField(name);
    // Names are checked before the session opens, so a misspelt one gives no partial output.
    if (!f || f->page < 0) {
      err << "halvo-config: no setting named " << name << "\n";
      return 1;
    }
  }
  ConfigureSession session(instance);
  MainProperty& sheet = session.Sheet();
  ui::TakeMessageBoxes();
  if (!CheckRead(session, err)) return 1;
  for (const SheetField& f : SheetFields()) {
    if (f.page < 0 || (session.UserPageOnly() && f.page != 1)) continue;
    // Each under the name it was asked by (in that name's unit), in the order of the sheet.
    std::vector<std::pair<std::string, bool>> asked;
    if (names.empty()) asked.emplace_back(f.name, false);
    // A name given twice prints twice, and a field asked for by both name and alias prints a line
    // for each.
    for (const std::string& name : names) {
      if (name == f.name) asked.emplace_back(name, false);
      if (f.alias && name == f.alias) asked.emplace_back(name, true);
    }
    // With the User page alone the sheet has one page, so page 1 of the field table sits at index
    // 0.
    const int page = session.UserPageOnly() ? 0 : f.page;
    for (const auto& [name, alias] : asked) {
      sheet.Pages()[static_cast<size_t>(page)]->Create();
      out << name << "=" << ReadField(*sheet.Pages()[static_cast<size_t>(page)], f, alias) << "\n";
    }
  }
  sheet.PressCancel();
  PrintBoxes(err, "note: ");
  return 0;
}

int SetCommand(int instance, const std::vector<std::string>& assignments, std::ostream& out, std::ostream& err) {
  if (!CheckInstance(instance, err)) return 1;
  std::vector<Assignment> parsed;
  if (!ParseAssignments(assignments, false, &parsed, err)) return 1;
  ConfigureSession session(instance);
  MainProperty& sheet = session.Sheet();
  PrintBoxes(err, "note: ");
  if (!CheckRead(session, err)) return 1;
  for (const Assignment& a : parsed) {
    if (session.UserPageOnly() && a.field->page != 1) {
      err << "halvo-config: " << a.field->name
          << " cannot be set: this user may not write the registry, so only UserName and Password can be kept\n";
      return 1;
    }
    const int page = session.UserPageOnly() ? 0 : a.field->page;
    // Leaving the current page can be refused, so a bad value from an earlier assignment may
    // surface here, before anything is stored.
    if (sheet.ActiveIndex() != page && !sheet.SelectPage(page)) {
      PrintBoxes(err, "halvo-config: refused: ");
      err << "halvo-config: the page \"" << sheet.TabText(static_cast<size_t>(sheet.ActiveIndex()))
          << "\" was not left; nothing was stored\n";
      return 1;
    }
    ui::PropertyPage& dialog = *sheet.Pages()[static_cast<size_t>(page)];
    std::string error;
    if (!WriteField(dialog, *a.field, a.value, &error, a.alias)) {
      err << "halvo-config: " << error << "; nothing was stored\n";
      return 1;
    }
    // A script states a new password once: it is its own confirmation.
    if (a.field->control == 1019 && a.field->page == 1) dialog.Type(1020, a.value);
  }
  sheet.PressOK();
  if (sheet.GetState() != MainProperty::State::Ok) {
    PrintBoxes(err, "halvo-config: refused: ");
    err << "halvo-config: the page \"" << sheet.TabText(static_cast<size_t>(sheet.ActiveIndex()))
        << "\" was not left; nothing was stored\n";
    return 1;
  }
  // Pressing OK only ends the sheet; the settings are stored by Finish().
  const ConfigureSession::Outcome outcome = session.Finish();
  PrintBoxes(err, "note: ");
  const bool stored = outcome == ConfigureSession::Outcome::Stored ||
                      outcome == ConfigureSession::Outcome::StoredUserOnly;
  (stored ? out : err) << session.Report() << "\n";
  if (!stored) return 1;
  // What was stored, read back as the next run will see it.
  std::vector<std::string> names;
  for (const Assignment& a : parsed) names.push_back(a.name);
  // GetCommand opens a new session, so the output shows the kept values and not the typed ones.
  return GetCommand(instance, names, out, err);
}

int DriverGetCommand(std::ostream& out, std::ostream& err) {
  CChooseDriver dialog;
  // Started only to load the fields; the dialog is dropped without OK or SaveSettings().
  dialog.Start();
  for (const SheetField& f : SheetFields()) {
    if (f.page < 0) out << f.name << "=" << ReadField(dialog, f) << "\n";
  }
  out << "MediaChannels=" << dialog.GetText(1005) << "\n";
  PrintBoxes(err, "note: ");
  return 0;
}

int DriverSetCommand(const std::vector<std::string>& assignments, std::ostream& out, std::ostream& err) {
  // The dialog has no reduced form for a user without write access, unlike the sheet, so this is
  // settled before any secret or value is parsed.
  if (!ProviderKeyWritable()) {
    err << "halvo-config: the media-driver settings need write access to the registry (run as the service's "
           "user or root)\n";
    return 1;
  }
  std::vector<Assignment> parsed;
  if (!ParseAssignments(assignments, true, &parsed, err)) return 1;
  CChooseDriver dialog;
  dialog.Start();
  for (const Assignment& a : parsed) {
    std::string error;
    if (!WriteField(dialog, *a.field, a.value, &error)) {
      err << "halvo-config: " << error << "; nothing was stored\n";
      return 1;
    }
  }
  dialog.PressOK();
  if (dialog.Result() != ui::IDOK) {
    PrintBoxes(err, "halvo-config: refused: ");
    err << "halvo-config: nothing was stored\n";
    return 1;
  }
  // An IDOK result comes first: a refused dialog must not reach this separate store step.
  if (!dialog.SaveSettings()) {
    err << "halvo-config: the media library's registry key could not be written\n";
    return 1;
  }
  out << "The media-driver settings were stored.\n";
  return DriverGetCommand(out, err);
}

}  // namespace halvo::configapp
