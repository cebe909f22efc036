/*
 * Shows the configuration dialogs as HTML pages on a loopback address, with the dialog objects
 * kept here between requests: a GET draws a dialog as it stands, a POST puts its fields into the
 * dialog and carries out the action. The server's workers may run handlers side by side, so each
 * route handler first takes the one lock over the shared State. A post has to pass the header
 * check, then the session check, then a version or run number check before its action is done, and
 * one that is acted on ends in a redirect to a GET. Bind has to succeed before Serve is called.
 */
#include "configapp/web/WebFrontEnd.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <openssl/rand.h>

#include <cstring>
#include <mutex>

#include "configapp/CChooseDriver.h"
#include "configapp/CHalvoConfigDlg.h"
#include "configapp/ConfigureSession.h"
#include "configapp/web/HtmlRender.h"
#include "configapp/web/PageServer.h"
#include "platform/base/WinError.h"
#include "platform/ui/MessageBox.h"
#include "updater/procedure/UpdatePage.h"

namespace halvo::configapp::web {
namespace {

// Bind sets the cookie under this name and CookieValue looks for the same one; if the two
// differed, no request would pass Allowed.
constexpr const char* kCookie = "halvo_config";

// Returns 24 random bytes as 48 lowercase hex digits, which fit into an address, a cookie or an
// HTML attribute without escaping. When the generator fails the result is empty, and SameToken
// matches an empty token with nothing.
std::string RandomToken() {
  unsigned char bytes[24];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return "";
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // High half first: the byte 0x3f becomes "3" and then "f".
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Compares without leaking where two tokens differ.
bool SameToken(const std::string& a, const std::string& b) {
  // Two empty strings count as different. A request without a cookie or form token yields "", and
  // that must not match an id that is still empty.
  if (a.empty() || a.size() != b.size()) return false;
  unsigned char diff = 0;
  // The differences are gathered with OR instead of leaving at the first one, so the loop runs
  // over the full length wherever the tokens part.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Returns the value of the first cookie with exactly this name, or "" when the request has none,
// which SameToken then refuses.
std::string CookieValue(const httplib::Request& req) {
  const std::string header = req.get_header_value("Cookie");
  const std::string key = std::string(kCookie) + "=";
  size_t at = 0;
  while ((at = header.find(key, at)) != std::string::npos) {
    // The name has to start the header or follow a space or semicolon, so that "xhalvo_config=1"
    // is not taken for this cookie.
    if (at == 0 || header[at - 1] == ' ' || header[at - 1] == ';') {
      size_t end = header.find(';', at);
      // In "a=1; halvo_config=ab; b=2" the name is found at 5, the key is 13 long and the next
      // semicolon is at 20, so 20 - 5 - 13 = 2 characters are taken: "ab". Without a later
      // semicolon the value runs to the end of the header.
      return header.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
    }
    // Steps past the false match; without this, find would return the same place again and the
    // loop would not end.
    at += key.size();
  }
  return "";
}

// Written into each page, because the Content-Security-Policy set in Bind admits inline styles and
// no style files. Selectors such as #report and nav button.active have to agree with the ids and
// classes the page methods write.
const char* kStyle =
    "body{font-family:sans-serif;margin:2em;max-width:52em}nav button{margin-right:.3em}"
    "nav button.active{font-weight:bold;border-bottom:3px solid #246}#messages{border:2px solid #a00;"
    "background:#fee;padding:.5em;margin:1em 0}.text{margin:.3em 0}h3{margin:.8em 0 .3em}"
    "footer{margin-top:1.5em}#report{background:#efe;border:1px solid #393;padding:.5em}.note{color:#555;font-size:.9em}";

}  // namespace

// Takes numeric addresses only: inet_pton resolves no names, so "localhost" gives false.
bool IsLoopbackAddress(const std::string& host) {
  in_addr a4{};
  if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6{};
  return inet_pton(AF_INET6, host.c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
}

// What the request handlers share. There is one session with one set of dialogs, so two tabs of
// the browser see and change the same sheet. The methods take no lock themselves: the handlers
// call them with the lock already held.
struct WebFrontEnd::State {
  WebOptions options;
  std::unique_ptr<PageServer> server;
  int port = 0;
  std::mutex lock;  // one person's actions at a time, in order
  // Bind makes the first and the last; sessionId stays empty until the one-time token is redeemed.
  // The form token is the same in every form for as long as this object serves.
  std::string oneTimeToken, sessionId, formToken;
  // Set once and not cleared again, so one browser gets the session and a second needs a new start
  // of the program.
  bool redeemed = false;
  // Made by List() on first use and then kept, also while a sheet is open.
  std::unique_ptr<CHalvoConfigDlg> list;
  // Null means that no sheet is open. The handlers test this to choose between the list and the
  // sheet, and SheetPage relies on it being set.
  std::unique_ptr<ConfigureSession> session;
  // Set while the media-driver dialog is open; dropped once that dialog has a result.
  std::unique_ptr<CChooseDriver> driver;
  // Texts waiting for the next page that calls MessagesHtml, which shows them and empties the
  // list.
  std::vector<std::string> messages;
  std::string report;       // the instance list's: what the last sheet or dialog did, shown once
  std::string sheetReport;  // the open sheet's: what its Apply stored, shown once
  // Every form carries the version of the dialog it shows. A dialog's version
  // changes whenever what its form stands for does (a store, a move of the
  // sheet to another page, a dialog opened or closed), so that a form from
  // another tab, from the back button or sent twice is never acted on.
  uint64_t versions = 0;  // the last version handed out, by every dialog
  // Members are initialized in the order they are declared, so the counter above has to stay
  // above: it starts at 0 and these become 1, 2 and 3. With one counter for the three dialogs, no
  // number is handed out twice.
  uint64_t listVersion = NextVersion(), sheetVersion = NextVersion(), driverVersion = NextVersion();
  uint64_t NextVersion() { return ++versions; }

  // Compared as text, so a missing version, or "03" where 3 is meant, does not match.
  static bool IsVersion(const httplib::Request& req, uint64_t version) {
    return req.get_param_value("version") == std::to_string(version);
  }

  std::string Origin() const {
    const bool v6 = options.host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + options.host + "]" : options.host) + ":" + std::to_string(port);
  }

  // Message boxes raised by the dialogs' code have no window here; their texts are appended after
  // those the handlers have put in, and come out together on the next page.
  void TakeMessages() {
    for (auto& box : ui::TakeMessageBoxes()) messages.push_back(box.text);
  }

  // The session cookie, the Host header and, for posts, the origin and form token.
  bool Allowed(const httplib::Request& req, httplib::Response& res) {
    // On true the answer is untouched and the handler goes on; on false the 403 page is already
    // written and the handler has to return at once.
    const std::string host = req.get_header_value("Host");
    const std::string expectedHost = Origin().substr(7);
    std::string why;
    // The session comes first, so that a caller without the cookie learns nothing about the later
    // checks.
    if (!redeemed || !SameToken(CookieValue(req), sessionId)) {
      why = "This page opens only from the address halvo-config printed, with its token, in the first browser "
            "that opened it.";
    } else if (host != expectedHost) {
      why = "Refused: the request names another host (" + host + ").";
    } else if (req.method == "POST") {
      const std::string origin = req.get_header_value("Origin");
      // A post without an Origin header goes on to the form token check, which it must pass like
      // any other. An origin of "null" is not empty and differs from ours, so it is refused.
      if (!origin.empty() && origin != Origin()) {
        why = "Refused: the form was sent from another site (" + origin + ").";
      } else if (!SameToken(req.get_param_value("form_token"), formToken)) {
        why = "Refused: the form does not carry this session's token; reload the page.";
      }
    }
    if (why.empty()) return true;
    res.status = 403;
    // The reason may quote the Host or Origin header as the request sent it, so it has to be
    // escaped before it goes into the page.
    res.set_content(Page("Refused", "<p id=\"refused\">" + Escape(why) + "</p>"), "text/html; charset=utf-8");
    return false;
  }

  // refreshSeconds: the page reloads itself (0: never).
  std::string Page(const std::string& title, const std::string& body, int refreshSeconds = 0) const {
    // The title is escaped here but the body is inserted as it is: callers pass finished HTML in
    // which they have escaped their own texts.
    const std::string refresh =
        refreshSeconds > 0 ? "<meta http-equiv=\"refresh\" content=\"" + std::to_string(refreshSeconds) + "\">" : "";
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\">" + refresh + "<title>" + Escape(title) +
           "</title><style>" + kStyle + "</style></head><body>" + body + "</body></html>";
  }

  // Leaves the form open; the caller adds the controls and the closing tag. The hidden token and
  // version written here are what Allowed and IsVersion look for in the post.
  std::string FormStart(const std::string& action, uint64_t version) const {
    return "<form method=\"post\" action=\"" + action + "\"><input type=\"hidden\" name=\"form_token\" value=\"" +
           formToken + "\"><input type=\"hidden\" name=\"version\" value=\"" + std::to_string(version) + "\">";
  }

  // Collects the boxes raised up to now and then clears what it rendered, so a message appears on
  // one page and is gone after a reload.
  std::string MessagesHtml() {
    TakeMessages();
    std::string html = RenderMessages(messages);
    messages.clear();
    return html;
  }

  // Start runs once, when the dialog is first needed; later calls return the same dialog with
  // whatever has been entered in it.
  CHalvoConfigDlg& List() {
    if (!list) {
      list = std::make_unique<CHalvoConfigDlg>();
      list->Start();
    }
    return *list;
  }

  std::string ListPage() {
    // Called before the messages are drawn, so that a box raised while the dialog starts still
    // appears on this page.
    List();
    std::string body = "<h1>HalvoConfig</h1>";
    if (!report.empty()) body += "<p id=\"report\">" + Escape(report) + "</p>";
    report.clear();
    // A question still waiting sends GET / to the update page by itself; the link also leads to a
    // run that is under way or finished.
    if (updater::ReadPageRun(UpdateKeys())) {
      body += "<p id=\"update-offer\"><a id=\"update\" href=\"/update\">An update of the provider is being offered or "
              "run: see it here</a></p>";
    }
    body += MessagesHtml();
    const ui::Control& items = list->Get(CHalvoConfigDlg::kList);
    // An empty list has three explanations, told apart here: the instances cannot be read,
    // settings exist although none is listed, or none is installed.
    if (items.items.empty()) {
      InstalledInstances found;
      std::string error, text;
      if (!ReadInstalledInstances(&found, &error)) {
        text = "The instances cannot be listed: " + error + ".";
      } else if (!found.instances.empty()) {
        text = "No instance is listed because NumTSPs of the provider key is 0 or missing, but the settings of " +
               InstanceName(found.instances.back()) + " exist. To list them, run: " +
               AddInstancesCommand(static_cast<unsigned>(found.instances.back()));
      } else {
        text = "No provider instance is installed (NumTSPs of the provider key is 0 or missing). The installer adds "
               "one; by hand: " + AddInstancesCommand(1);
      }
      body += "<p id=\"empty\">" + Escape(text) + "</p>";
    }
    body += FormStart("/", listVersion) + RenderControls(*list) + "</form>";
    body += "<p><a id=\"driver\" href=\"/driver\">Media-driver settings</a></p>";
    return Page("HalvoConfig", body);
  }

  // Needs an open session, which the callers check first. The sheet's report is cleared as it is
  // drawn, so it is shown once.
  std::string SheetPage() {
    MainProperty& sheet = session->Sheet();
    ui::PropertyPage* page = sheet.ActivePage();
    std::string body = "<h1 id=\"title\">" + Escape(sheet.Title()) + "</h1>" + MessagesHtml();
    if (!sheetReport.empty()) body += "<p id=\"report\">" + Escape(sheetReport) + "</p>";
    sheetReport.clear();
    body += FormStart("/sheet", sheetVersion);
    // Tells the post which page its fields belong to. If the sheet has moved to another page
    // since, the handler does not apply them there.
    body += "<input type=\"hidden\" name=\"page\" value=\"" + std::to_string(sheet.ActiveIndex()) + "\">";
    // A form sent without pressing a button still names an action this way. A pressed button adds
    // a second "action" value, and the post handler prefers the one that is not "refresh".
    body += "<input type=\"hidden\" name=\"action\" value=\"refresh\"><nav>";
    for (size_t i = 0; i < sheet.Pages().size(); ++i) {
      // The button for index 2 sends "tab:2", which the post handler turns into SelectPage(2).
      body += "<button type=\"submit\" name=\"action\" value=\"tab:" + std::to_string(i) + "\" id=\"tab" +
              std::to_string(i) + "\"" + (static_cast<int>(i) == sheet.ActiveIndex() ? " class=\"active\"" : "") +
              ">" + Escape(sheet.TabText(i)) + "</button>";
    }
    // A sheet without an active page still gets its tabs and buttons; the section stays empty and
    // no focus is rendered.
    body += "</nav><section id=\"page\">" + (page ? RenderControls(*page) : "") + "</section><footer>";
    const std::pair<const char*, int> buttons[] = {{"ok", ui::IDOK}, {"cancel", ui::IDCANCEL},
                                                   {"apply", ui::ID_APPLY_NOW}};
    for (const auto& [name, id] : buttons) {
      body += std::string("<button type=\"submit\" name=\"action\" value=\"") + name + "\" id=\"" + name + "\">" +
              Escape(sheet.ButtonText(id)) + "</button> ";
    }
    body += "</footer></form>" + (page ? RenderFocus(*page) : "");
    return Page(sheet.Title(), body);
  }

  // Needs the driver dialog to be open. The hidden "refresh" action works as on the sheet page.
  std::string DriverPage() {
    std::string body = "<h1>Halvo Sonara Configuration</h1>" + MessagesHtml() + FormStart("/driver", driverVersion) +
                       "<input type=\"hidden\" name=\"action\" value=\"refresh\">" + RenderControls(*driver) +
                       "<footer><button type=\"submit\" name=\"action\" value=\"ok\" id=\"ok\">OK</button> "
                       "<button type=\"submit\" name=\"action\" value=\"cancel\" id=\"cancel\">Cancel</button>"
                       "</footer></form>" +
                       RenderFocus(*driver);
    return Page("Halvo Sonara Configuration", body);
  }

  // Reading, answering and dismissing take their key paths from here, so that they concern the
  // same run.
  static updater::ProviderKeyPaths UpdateKeys() { return updater::KeyPaths("001"); }

  // The update program's dialogs of the run it shows here, in its texts.
  std::string UpdatePage() {
    // The run is read afresh for each request and its dialog built just for this answer, so
    // nothing of it is kept in State between requests.
    const std::optional<updater::PageRun> run = updater::ReadPageRun(UpdateKeys());
    if (!run) {
      return Page("HalvoTSP Auto Update", "<h1>HalvoTSP Auto Update</h1>" + MessagesHtml() +
                                              "<p id=\"no-update\">No update is offered or running now.</p>"
                                              "<p><a id=\"back\" href=\"/\">Back to the instances</a></p>");
    }
    // Messages still to show are kept; the language notice of the texts is
    // the update program's own to give.
    TakeMessages();
    updater::UpdateTexts texts;
    texts.Load(updater::InstallDirectory().value_or(""), run->language);
    ui::TakeMessageBoxes();
    // Update forms are checked by run number instead of by version. The 0 only fills the field:
    // dialog versions start at 1, so it matches none of them.
    const std::string form = FormStart("/update", 0) + "<input type=\"hidden\" name=\"run\" value=\"" +
                             std::to_string(run->run) + "\">";
    switch (run->phase) {
      case updater::PagePhase::Asking: {
        updater::QuestionDialog question(texts, run->info);
        question.Start();
        return Page(question.Caption(), "<h1 id=\"caption\">" + Escape(question.Caption()) + "</h1>" + MessagesHtml() +
                                            form + RenderControls(question) + "</form>");
      }
      case updater::PagePhase::Running: {
        updater::StatusWindow status(texts);
        // A negative slot means there is no step text to set, and the window keeps the status it
        // was made with.
        if (run->statusSlot >= 0) status.SetStatus(texts.Text(run->statusSlot));
        // The page follows the run's steps until its result comes.
        return Page(status.Caption(), "<h1 id=\"caption\">" + Escape(status.Caption()) + "</h1>" + MessagesHtml() +
                                          "<div class=\"text\" id=\"c1011\">" + Escape(status.Status()) + "</div>",
                    2);
      }
      default: {
        updater::ResultDialog result(texts, run->result, run->info.newVersion);
        result.Start();
        return Page(result.Caption(), "<h1 id=\"caption\">" + Escape(result.Caption()) + "</h1>" + MessagesHtml() +
                                          form + RenderControls(result) + "</form>");
      }
    }
  }

  // A person's answer to the question, or the OK of the result dialog.
  void AnswerUpdate(const httplib::Request& req) {
    const std::string action = req.get_param_value("action");
    // A missing or non-numeric run becomes 0 and is then compared like any other number.
    const DWORD runNumber = static_cast<DWORD>(std::strtoul(req.get_param_value("run").c_str(), nullptr, 10));
    const std::optional<updater::PageRun> run = updater::ReadPageRun(UpdateKeys());
    // Keeps an answer meant for an earlier run from being applied to the one that is current now.
    if (!run || run->run != runNumber) {
      messages.push_back("This update dialog has already been answered or closed; the page now shows the current one.");
      return;
    }
    const bool ok = action == "click:" + std::to_string(ui::IDOK);
    const bool cancel = action == "click:" + std::to_string(ui::IDCANCEL);
    LONG r = 0;
    // An answer counts only in the phase it belongs to: OK or Cancel while asking, OK alone once
    // finished. Anything else returns without a message. The run can change between the read above
    // and this call, which is why the result is looked at again below.
    if (run->phase == updater::PagePhase::Asking && (ok || cancel)) {
      r = updater::AnswerPageRun(UpdateKeys(), runNumber, ok);
    } else if (run->phase == updater::PagePhase::Finished && ok) {
      r = updater::DismissPageRun(UpdateKeys(), runNumber);
    } else {
      return;
    }
    if (r == static_cast<LONG>(ERROR_ACCESS_DENIED)) {
      messages.push_back("Answering the update needs write access to the registry (run halvo-config as the "
                         "service's user or root).");
    } else if (r == updater::kPageRunNotWaiting) {
      messages.push_back("This update dialog has already been answered or closed; the page now shows the current one.");
    } else if (r != 0) {
      messages.push_back("The answer could not be stored in the registry (error " + std::to_string(r) +
                         "); check that its file under $HALVO_ROOT/var/lib/halvo can be written.");
    }
  }

  // A form older than its dialog: nothing it asks is done, and the person
  // sees the dialog as it is now (409), saying so.
  void RefuseOutdated(httplib::Response& res, const std::string& what, std::string (State::*page)()) {
    // An earlier success report beside the refusal would read as if this form had been stored, so
    // both reports are dropped.
    report.clear();
    sheetReport.clear();
    messages.push_back("This form was older than the page (it was changed since, in another tab or window, by the "
                       "back button or by sending the form again), so nothing was done with it and nothing was "
                       "stored. " + what);
    res.status = 409;
    // The page is drawn after the message was added, so the message is on it. It is sent directly,
    // since a redirect could not carry the 409. The chosen page must be drawable: SheetPage needs
    // a session, DriverPage a driver dialog.
    res.set_content((this->*page)(), "text/html; charset=utf-8");
  }

  // Repeated names are kept, as a form may send the same field more than once.
  static std::multimap<std::string, std::string> Fields(const httplib::Request& req) {
    std::multimap<std::string, std::string> out;
    for (const auto& [k, v] : req.params) out.emplace(k, v);
    return out;
  }

  // A click on a control the page does not have (an old or a forged form):
  // refused in plain words, nothing done.
  static bool UnknownControl(const ui::Dialog& dialog, const std::string& action, httplib::Response& res) {
    // The caller has checked that the action starts with "click:", which is 6 characters, so
    // "click:1011" gives 1011. Without digits the id becomes 0.
    const int id = std::atoi(action.c_str() + 6);
    // Hidden and disabled controls are refused too: a form can name them although the page offers
    // no way to click them.
    if (dialog.Has(id) && dialog.Get(id).visible && dialog.Get(id).enabled) return false;
    res.status = 400;
    res.set_content("There is no control " + std::to_string(id) +
                        " to click on this page (the form is out of date): reload the page.\n",
                    "text/plain; charset=utf-8");
    return true;
  }

  // A post refused from its headers, before its body is read: one with no
  // length or with a length beyond the largest form. The server hands such
  // a request over on its head alone and closes its connection after the
  // answer, as the body that may follow is never read.
  static bool RefusedFromHeaders(const httplib::Request& req, httplib::Response& res) {
    // True means that the refusal is already written to the answer. Other methods pass, as the
    // check concerns requests that send a form.
    if (req.method != "POST" && req.method != "PUT" && req.method != "PATCH") return false;
    const std::string length = req.get_header_value("Content-Length");
    std::string why;
    // The length must be plain digits, at most 18 of them: the largest such number is below 10^18
    // and fits into 64 bits, so stoull below cannot throw.
    if (req.has_header("Transfer-Encoding") || length.empty() ||
        length.find_first_not_of("0123456789") != std::string::npos || length.size() > 18) {
      res.status = 411;
      // A form of exactly kMaxFormBytes still passes.
      why = "A form is taken only with its length (Content-Length) given in its headers.";
    } else if (std::stoull(length) > kMaxFormBytes) {
      res.status = 413;
      why = "The form is larger than the largest this page takes (" + std::to_string(kMaxFormBytes) +
            " bytes); nothing of it was read.";
    } else {
      return false;
    }
    res.set_content(why + "\n", "text/plain; charset=utf-8");
    return true;
  }

  // 303 makes the browser fetch the target with GET even after a post, so reloading the page it
  // lands on does not send the form again.
  static void Redirect(httplib::Response& res, const std::string& to) {
    res.status = 303;
    res.set_header("Location", to);
  }
};

WebFrontEnd::WebFrontEnd(WebOptions options) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
}

WebFrontEnd::~WebFrontEnd() { Stop(); }

// On true *url holds the address to open, one-time token included; on false *error says why.
// Listening comes last, after the handlers and headers are in place.
bool WebFrontEnd::Bind(std::string* url, std::string* error) {
  State& s = *state_;
  if (!IsLoopbackAddress(s.options.host)) {
    *error = "the page is served on a loopback address only (127.0.0.1 or ::1), not " + s.options.host;
    return false;
  }
  s.oneTimeToken = RandomToken();
  s.formToken = RandomToken();
  if (s.oneTimeToken.empty() || s.formToken.empty()) {
    *error = "no random token could be made";
    return false;
  }
  // The fields go by position: workers, request time, idle time, largest head, largest body; the
  // connection limit keeps its default. The body limit has to be the one RefusedFromHeaders uses,
  // since a longer form arrives on its head alone and must be refused before its body is read.
  s.server = std::make_unique<PageServer>(
      ServerLimits{s.options.workers, s.options.requestTime, s.options.idleTime, 16 * 1024, kMaxFormBytes});
  PageServer& server = *s.server;
  // no-store keeps pages, which carry the form token, out of the browser's cache. The policy
  // starts from 'none', so a page that needs more than inline style and script, an image for
  // instance, must have it added here.
  server.set_default_headers({{"Cache-Control", "no-store"},
                              {"X-Frame-Options", "DENY"},
                              // Same-origin: with no referrer at all a browser sends its posts with the
                              // origin "null", which is refused.
                              {"Referrer-Policy", "same-origin"},
                              {"Content-Security-Policy",
                               "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; "
                               "form-action 'self'; frame-ancestors 'none'"}});
  // httplib calls this before it reads the body or looks for a route, and Handled ends the request
  // there. It looks at the headers alone and touches no State, so it takes no lock.
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    return State::RefusedFromHeaders(req, res) ? httplib::Server::HandlerResponse::Handled
                                               : httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_payload_max_length(kMaxFormBytes);
  // httplib counts this in whole seconds and the cast drops the rest: 5500 ms becomes 5.
  server.set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(s.options.idleTime).count());
  // What failed inside stays inside: the person gets a plain sentence.
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res.status = 500;
    res.set_content("The page could not do this; reload it. If it happens again, restart halvo-config.\n",
                    "text/plain; charset=utf-8");
  });
  server.Get("/", [&s](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> guard(s.lock);
    // Comes before Allowed because the browser has no cookie yet. A wrong token does not use up
    // the right one, and the redirect to "/" takes the token out of the address the browser shows.
    if (req.has_param("token")) {
      // The one-time token opens the session once.
      if (s.redeemed || !SameToken(req.get_param_value("token"), s.oneTimeToken)) {
        res.status = 403;
        res.set_content(s.Page("Refused", "<p id=\"refused\">This token was already used or is wrong: start "
                                          "halvo-config again for a new address.</p>"),
                        "text/html; charset=utf-8");
        return;
      }
      s.redeemed = true;
      s.sessionId = RandomToken();
      // HttpOnly keeps page scripts from reading the id, and SameSite=Strict keeps the browser
      // from sending it with requests that other sites start. Without an expiry it ends with the
      // browser's session.
      res.set_header("Set-Cookie", std::string(kCookie) + "=" + s.sessionId + "; HttpOnly; SameSite=Strict; Path=/");
      State::Redirect(res, "/");
      return;
    }
    if (!s.Allowed(req, res)) return;
    // An open sheet goes before both the list and a waiting update question.
    if (s.session) return State::Redirect(res, "/sheet");
    // A question of the update program comes first, as its dialog would.
    const auto update = updater::ReadPageRun(State::UpdateKeys());
    if (update && update->phase == updater::PagePhase::Asking) return State::Redirect(res, "/update");
    res.set_content(s.ListPage(), "text/html; charset=utf-8");
  });
  server.Get("/update", [&s](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.Allowed(req, res)) return;
    res.set_content(s.UpdatePage(), "text/html; charset=utf-8");
  });
  server.Post("/update", [&s](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.Allowed(req, res)) return;
    s.AnswerUpdate(req);
    const auto update = updater::ReadPageRun(State::UpdateKeys());
    // Stays on the update page while a run exists or a message about the answer is waiting;
    // otherwise there is nothing left to show there.
    State::Redirect(res, update || !s.messages.empty() ? "/update" : "/");
  });
  server.Post("/", [&s](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.Allowed(req, res)) return;
    CHalvoConfigDlg& list = s.List();
    if (!State::IsVersion(req, s.listVersion)) {
      if (s.session) {
        return s.RefuseOutdated(res, "A sheet is open: it is shown here; finish it before opening another.",
                                &State::SheetPage);
      }
      return s.RefuseOutdated(res, "The instance list is shown as it is now.", &State::ListPage);
    }
    const std::string action = req.get_param_value("action");
    if (action.rfind("click:", 0) == 0 && State::UnknownControl(list, action, res)) return;
    // When a field is refused the click is not carried out either; the list is shown again with
    // any messages.
    if (!ApplyPostedFields(list, State::Fields(req))) return State::Redirect(res, "/");
    if (action.rfind("click:", 0) == 0) list.Click(std::atoi(action.c_str() + 6));
    // The click may have asked to configure an instance; 0 means that it did not, and the list is
    // simply shown again.
    if (const int instance = list.TakeRequest()) {
      s.report.clear();
      s.session = std::make_unique<ConfigureSession>(instance);
      // List forms shown before this moment are outdated from now on, so sending the same one
      // twice does not open a second sheet over the first.
      s.listVersion = s.NextVersion();
      s.sheetVersion = s.NextVersion();
      return State::Redirect(res, "/sheet");
    }
    State::Redirect(res, "/");
  });
  server.Get("/sheet", [&s](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.Allowed(req, res)) return;
    if (!s.session) return State::Redirect(res, "/");
    res.set_content(s.SheetPage(), "text/html; charset=utf-8");
  });
  server.Post("/sheet", [&s](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.Allowed(req, res)) return;
    if (!s.session) {
      return s.RefuseOutdated(res,
                              "Its sheet is closed already (stored or cancelled); open the instance again to make "
                              "the change.",
                              &State::ListPage);
    }
    MainProperty& sheet = s.session->Sheet();
    // An active page is part of the condition, so the code after the refusal below can use
    // ActivePage() without testing it again.
    const bool samePage = req.get_param_value("page") == std::to_string(sheet.ActiveIndex()) && sheet.ActivePage();
    if (!State::IsVersion(req, s.sheetVersion) || !samePage) {
      // What was typed is kept where it still applies: on the page the sheet
      // still shows. The button it came with is not pressed.
      if (samePage) ApplyPostedFields(*sheet.ActivePage(), State::Fields(req));
      return s.RefuseOutdated(res,
                              samePage ? "What you typed on this page is kept below: check it and press the button "
                                         "again."
                                       : "The sheet shows another page now, so the changes of that form could not be "
                                         "kept: make them again.",
                              &State::SheetPage);
    }
    std::string action = req.get_param_value("action");
    // Of "action=refresh" and "action=apply" in one form, "apply" is taken, whichever comes first.
    // With the hidden value alone the action stays "refresh": the fields are applied and the page
    // is drawn again.
    for (const auto& [k, v] : req.params) {
      if (k == "action" && v != "refresh") action = v;
    }
    if (action.rfind("click:", 0) == 0 && State::UnknownControl(*sheet.ActivePage(), action, res)) return;
    // A refused field stops the action it came with.
    if (!ApplyPostedFields(*sheet.ActivePage(), State::Fields(req))) return State::Redirect(res, "/sheet");
    // Every action may store or move the sheet: a form shown before it is out of date.
    if (action != "refresh") s.sheetVersion = s.NextVersion();
    if (action.rfind("tab:", 0) == 0) sheet.SelectPage(std::atoi(action.c_str() + 4));
    if (action.rfind("click:", 0) == 0) sheet.ActivePage()->Click(std::atoi(action.c_str() + 6));
    if (action == "ok") sheet.PressOK();
    if (action == "cancel") sheet.PressCancel();
    if (action == "apply") {
      // Stored and reported as OK would, the sheet staying open.
      const ConfigureSession::Outcome outcome = s.session->Apply();
      s.TakeMessages();
      // A stored result becomes the report and a failed one a message. For Running neither is
      // added, and the page shows just the boxes collected above.
      if (outcome == ConfigureSession::Outcome::Stored || outcome == ConfigureSession::Outcome::StoredUserOnly) {
        s.sheetReport = s.session->Report();
      } else if (outcome != ConfigureSession::Outcome::Running) {
        s.messages.push_back(s.session->Report());
      }
    }
    if (sheet.GetState() != MainProperty::State::Running) {
      // OK and Cancel take the sheet out of Running, and Finish then completes the session. The
      // state has to be tested again afterwards, because a refused store puts the sheet back to
      // Running.
      s.session->Finish();
      s.TakeMessages();
      if (sheet.GetState() == MainProperty::State::Running) {
        // Refused at the store: the sheet stays open with every edit, saying why.
        s.messages.push_back(s.session->Report());
        return State::Redirect(res, "/sheet");
      }
      // Taken before the session is dropped, since the text comes from it; the list page shows it
      // once.
      s.report = s.session->Report();
      s.session.reset();
      s.listVersion = s.NextVersion();
      return State::Redirect(res, "/");
    }
    State::Redirect(res, "/sheet");
  });
  server.Get("/driver", [&s](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.Allowed(req, res)) return;
    // Tested before a dialog is made, so that nobody fills in settings that cannot be stored.
    if (!ProviderKeyWritable()) {
      s.report = "The media-driver settings need write access to the registry (the service's user or root).";
      return State::Redirect(res, "/");
    }
    // A dialog that is already open is kept with its version and everything typed so far, so a
    // reload neither loses edits nor outdates the form.
    if (!s.driver) {
      s.driver = std::make_unique<CChooseDriver>();
      s.driver->Start();
      s.driverVersion = s.NextVersion();
    }
    res.set_content(s.DriverPage(), "text/html; charset=utf-8");
  });
  server.Post("/driver", [&s](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.Allowed(req, res)) return;
    if (!s.driver) {
      return s.RefuseOutdated(res, "The media-driver dialog is closed already; open it again to make the change.",
                              &State::ListPage);
    }
    if (!State::IsVersion(req, s.driverVersion)) {
      // Unlike the sheet, this dialog has a single page, so the fields of an old form still belong
      // to it and need no page check.
      ApplyPostedFields(*s.driver, State::Fields(req));
      return s.RefuseOutdated(res, "What you typed is kept below: check it and press the button again.",
                              &State::DriverPage);
    }
    if (!ApplyPostedFields(*s.driver, State::Fields(req))) return State::Redirect(res, "/driver");
    // Stays empty when no button was pressed; the fields are then kept in the dialog and nothing
    // is stored.
    std::string action;
    for (const auto& [k, v] : req.params) {
      if (k == "action" && v != "refresh") action = v;
    }
    if (action == "ok") s.driver->PressOK();
    if (action == "cancel") s.driver->PressCancel();
    if (s.driver->Result() == ui::IDOK) {
      s.report = s.driver->SaveSettings() ? "The media-driver settings were stored."
                                          : "The media library's registry key could not be written.";
    } else if (s.driver->Result() == ui::IDCANCEL) {
      s.report = "Cancelled: the media-driver settings were not changed.";
    }
    // The result is 0 while the dialog is open. Once there is one the dialog goes, and a copy of
    // its form sent later is refused as outdated.
    if (s.driver->Result() != 0) {
      s.driver.reset();
      s.driverVersion = s.NextVersion();
      return State::Redirect(res, "/");
    }
    State::Redirect(res, "/driver");
  });
  // With port 0 the system picks one, so the port returned here, not the option, has to go into
  // Origin and the printed address.
  s.port = server.Listen(s.options.host, s.options.port, error);
  if (s.port <= 0) return false;
  *url = s.Origin() + "/?token=" + s.oneTimeToken;
  return true;
}

// Blocks the calling thread until Stop is called; without a server from Bind it returns at once.
void WebFrontEnd::Serve() {
  if (state_->server) state_->server->Serve();
}

// Does nothing when Bind made no server, so the destructor can call it in either case.
void WebFrontEnd::Stop() {
  if (state_ && state_->server) state_->server->Stop();
}

}  // namespace halvo::configapp::web
