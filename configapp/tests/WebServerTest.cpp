// halvo-config's page server spoken to over plain sockets, as a browser or
// an attacker on the same machine would: the one-time token, the session
// cookie, the origin and form token of posts, a click on a control that is
// not there or disabled, a post too large or without a length, forms older
// than their sheet, slow or idle clients beside a normal request, and the
// deadlines of connections on the test clock.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "configapp/CommandLine.h"
#include "configapp/tests/ConfigTestSupport.h"
#include "configapp/web/PageServer.h"
#include "configapp/web/WebFrontEnd.h"
#include "platform/timers/TestClock.h"

namespace {

using halvo::configapp::web::WebFrontEnd;
using halvo::configapp::web::WebOptions;
using Clock = std::chrono::steady_clock;

// Opens a blocking connection to the server on the loopback address. The result is -1 on failure;
// otherwise the caller owns the descriptor and must close it.
int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A single send may take only part of the bytes, so the loop goes on from where the last one
// stopped. MSG_NOSIGNAL turns a connection closed by the server into a plain false; without it
// SIGPIPE would end the test program.
bool SendAll(int fd, const std::string& bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

struct Reply {
  int status = 0;  // 0: no answer in time
  std::string head, body;
  // Looks for the name right after a line break, so that it cannot match inside another header's
  // value. The name must be spelled as the server sends it, and a missing header gives an empty
  // text.
  std::string Header(const std::string& name) const {
    const std::string key = "\r\n" + name + ": ";
    const size_t at = head.find(key);
    if (at == std::string::npos) return "";
    const size_t start = at + key.size();
    return head.substr(start, head.find("\r\n", start) - start);
  }
};

// Reads one answer (the server closes after it: every request asks so).
Reply ReadReply(int fd, std::chrono::milliseconds within) {
  std::string data;
  // One deadline for the whole answer: each poll gets what is left of it, so an answer trickling
  // in cannot stretch the wait.
  const auto end = Clock::now() + within;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) != 1) return {};
    char buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    // The end of the stream marks the end of the answer, so this reader suits only connections
    // that the server closes.
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  Reply reply;
  const size_t headEnd = data.find("\r\n\r\n");
  if (data.rfind("HTTP/1.1 ", 0) != 0 || headEnd == std::string::npos) return reply;
  // "HTTP/1.1 " is nine characters long, so the three digits of the status start at index 9.
  reply.status = std::stoi(data.substr(9, 3));
  // Two bytes of the blank line stay with the head, so that its last header also ends in a line
  // break, which Reply::Header looks for.
  reply.head = data.substr(0, headEnd + 2);
  reply.body = data.substr(headEnd + 4);
  return reply;
}

// Reads one answer of a kept-alive connection: its head and the body its length gives.
Reply ReadOneReply(int fd, std::chrono::milliseconds within) {
  std::string data;
  const auto end = Clock::now() + within;
  Reply reply;
  for (;;) {
    const size_t headEnd = data.find("\r\n\r\n");
    if (headEnd != std::string::npos) {
      reply.head = data.substr(0, headEnd + 2);
      // The leading zero makes a missing header count as length 0, where stoul would throw on an
      // empty text. It does not change a given length: "0120" is still 120.
      const size_t length = std::stoul("0" + reply.Header("Content-Length"));
      if (data.size() >= headEnd + 4 + length) {
        reply.status = std::stoi(data.substr(9, 3));
        reply.body = data.substr(headEnd + 4, length);
        return reply;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) != 1) return {};
    char buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    // A connection closed before the announced body is complete counts as no answer, so the
    // half-filled reply is dropped and status 0 is returned.
    if (n <= 0) return {};
    data.append(buffer, static_cast<size_t>(n));
  }
}

// Runs the real front end on a thread of its own while the test talks to it as a client through
// sockets. Start fills in the port, host and token; OpenSession then trades the token for the
// cookie and form token that later requests carry. A test that needs the test clock must create it
// before Start.
class WebServerTest : public halvo::testing::ConfigTest {
 protected:
  // Serves the page for instances of the given line counts (none: NumTSPs 0).
  void Start(WebOptions options = {}, const std::vector<DWORD>& instances = {2}) {
    // Each number is the line count of one instance, so the default {2} is a single instance with
    // two lines, not two instances. The registry is written before the front end is built.
    Install(instances);
    web_ = std::make_unique<WebFrontEnd>(options);
    std::string url, error;
    ASSERT_TRUE(web_->Bind(&url, &error)) << error;
    const std::string origin = url.substr(0, url.find("/?token="));
    port_ = std::stoi(origin.substr(origin.rfind(':') + 1));
    host_ = origin.substr(7);
    token_ = url.substr(url.find("?token=") + 7);
    // Started last, when the port, host and token are known and no longer change.
    serving_ = std::thread([this] { web_->Serve(); });
  }
  void TearDown() override {
    // The order matters: Stop lets Serve return, the join waits for that, and only then may the
    // front end go, because the thread uses it. The clock outlives the server, and the base class
    // cleans up last. The checks cover a test whose Start failed half way.
    if (web_) web_->Stop();
    if (serving_.joinable()) serving_.join();
    web_.reset();
    clock_.reset();
    ConfigTest::TearDown();
  }

  // Sends one request on a new connection and asks the server to close it, which is what tells
  // ReadReply that the answer is complete. Extra headers must each end in a line break of their
  // own. A failed connect or send comes back as status 0.
  Reply Request(const std::string& method, const std::string& target, const std::string& headers = "",
                const std::string& body = "") {
    const int fd = Connect(port_);
    if (fd < 0) return {};
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: " + host_ + "\r\nConnection: close\r\n" + headers;
    if (method == "POST") {
      request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
                 "\r\n";
    }
    request += "\r\n" + body;
    Reply reply = SendAll(fd, request) ? ReadReply(fd, std::chrono::seconds(30)) : Reply{};
    close(fd);
    return reply;
  }

  // Redeems the token: the session's cookie header and the form token.
  void OpenSession() {
    // This uses the token up, so a test can open the session only once. Callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE, because an ASSERT in here ends only this helper.
    const Reply redeemed = Request("GET", "/?token=" + token_);
    ASSERT_EQ(redeemed.status, 303);
    const std::string set = redeemed.Header("Set-Cookie");
    // Keeps the name and value in front of the first semicolon and drops the cookie's attributes,
    // which a client does not send back.
    cookie_ = "Cookie: " + set.substr(0, set.find(';')) + "\r\n";
    const Reply page = Request("GET", "/", cookie_);
    ASSERT_EQ(page.status, 200);
    formToken_ = Hidden(page.body, "form_token");
    ASSERT_NE(formToken_, "");
  }
  // The value of a hidden field of a page's form ("" when it has none).
  static std::string Hidden(const std::string& body, const std::string& name) {
    // Expects the value attribute directly after the name, so a change of the attribute order in
    // the rendered page makes this return an empty text.
    const std::string key = "name=\"" + name + "\" value=\"";
    const size_t at = body.find(key);
    if (at == std::string::npos) return "";
    return body.substr(at + key.size(), body.find('"', at + key.size()) - at - key.size());
  }
  // The token and version fields of the form the page at target shows now.
  std::string FormOf(const std::string& target) {
    // Fetches the page each time, so the version is the current one. A test that wants an outdated
    // form keeps the returned text while the sheet moves on. The fetch counts as a view of the
    // page and would also use up a report that is shown once.
    const Reply page = Request("GET", target, cookie_);
    return "form_token=" + Hidden(page.body, "form_token") + "&version=" + Hidden(page.body, "version");
  }
  std::string Origin() const { return "Origin: http://" + host_ + "\r\n"; }

  std::unique_ptr<halvo::timers::TestClock> clock_;  // installed before the server starts, when a test needs it
  std::unique_ptr<WebFrontEnd> web_;
  std::thread serving_;
  int port_ = 0;
  std::string host_, token_, cookie_, formToken_;
};

TEST_F(WebServerTest, TheOneTimeTokenOpensTheSessionOnceAndOnlyWhole) {
  Start();
  // One character short, a prefix of eight, one character too many, the right length with wrong
  // content, and nothing. They go before the real token, so its success afterwards also shows that
  // failed tries do not use it up.
  for (const std::string& wrong : {token_.substr(0, token_.size() - 1), token_.substr(0, 8), token_ + "0",
                                   std::string(token_.size(), '0'), std::string()}) {
    const Reply refused = Request("GET", "/?token=" + wrong);
    EXPECT_EQ(refused.status, 403) << "token " << wrong;
    EXPECT_EQ(refused.Header("Set-Cookie"), "") << "token " << wrong;
  }
  const Reply opened = Request("GET", "/?token=" + token_);
  EXPECT_EQ(opened.status, 303);
  EXPECT_NE(opened.Header("Set-Cookie").find("halvo_config="), std::string::npos);
  const Reply again = Request("GET", "/?token=" + token_);
  EXPECT_EQ(again.status, 403) << "the token opened a second session";
  EXPECT_EQ(again.Header("Set-Cookie"), "");
}

TEST_F(WebServerTest, EveryRequestAfterTheTokenNeedsTheSessionsCookie) {
  Start();
  ASSERT_NO_FATAL_FAILURE(OpenSession());
  // The header ends in a line break, so the value is everything after the equals sign less two
  // bytes; the third byte taken off is the equals sign itself.
  const std::string value = cookie_.substr(cookie_.find('=') + 1, cookie_.size() - cookie_.find('=') - 3);
  for (const std::string& wrong : {std::string(), "Cookie: halvo_config=" + std::string(value.size(), 'a') + "\r\n",
                                   "Cookie: halvo_config=" + value.substr(0, value.size() / 2) + "\r\n"}) {
    EXPECT_EQ(Request("GET", "/", wrong).status, 403) << wrong;
    EXPECT_EQ(Request("GET", "/sheet", wrong).status, 403) << wrong;
  }
  EXPECT_EQ(Request("GET", "/", cookie_).status, 200);
}

TEST_F(WebServerTest, APostFromAnotherOriginIsRefusedEvenWithTheSessionAndItsFormToken) {
  Start();
  ASSERT_NO_FATAL_FAILURE(OpenSession());
  // The cookie, form token and version are all valid, which leaves the origin as the one reason
  // for the refusals in the loop.
  const std::string form = FormOf("/") + "&action=refresh";
  // "null" is what browsers send for an origin they will not name. The last entry has the server's
  // own address but another port, and a port is part of an origin.
  for (const char* origin : {"http://attacker.example", "null", "http://127.0.0.1:1"}) {
    EXPECT_EQ(Request("POST", "/", cookie_ + "Origin: " + origin + "\r\n", form).status, 403) << origin;
  }
  EXPECT_EQ(Request("POST", "/", cookie_ + Origin(), "form_token=" + formToken_.substr(0, 8) + "&action=refresh").status,
            403)
      << "a prefix of the form token";
  EXPECT_EQ(Request("POST", "/", cookie_ + Origin(), form).status, 303);
  // The same form passes a second time, which shows that neither the refused posts nor the refresh
  // made its version outdated.
  EXPECT_EQ(Request("POST", "/", cookie_, form).status, 303) << "a form without an origin header (older browsers)";
}

TEST_F(WebServerTest, AClickOnAControlThePageLacksIsRefusedInPlainWords) {
  Start();
  ASSERT_NO_FATAL_FAILURE(OpenSession());
  const std::string headers = cookie_ + Origin();
  Reply list = Request("POST", "/", headers, FormOf("/") + "&action=click:424242");
  EXPECT_EQ(list.status, 400);
  EXPECT_EQ(list.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_NE(list.body.find("no control 424242"), std::string::npos) << list.body;
  // The sheet of instance 1, then a click on a control it does not have.
  ASSERT_EQ(Request("POST", "/", headers, FormOf("/") + "&action=click:1009").status, 303);
  // A negative id, to show that the answer is the same orderly 400 when the number could not
  // belong to a control.
  Reply sheet = Request("POST", "/sheet", headers, FormOf("/sheet") + "&page=0&action=click:-7");
  EXPECT_EQ(sheet.status, 400);
  EXPECT_NE(sheet.body.find("reload the page"), std::string::npos) << sheet.body;
  // httplib can pass the text of an exception that left a handler on in a header with this word in
  // its name, so its absence shows that the click was refused by the handler itself.
  EXPECT_EQ(sheet.head.find("EXCEPTION"), std::string::npos) << sheet.head;
  EXPECT_EQ(Request("GET", "/sheet", cookie_).status, 200) << "the sheet is still there";
}

// A setting of instance 1 as the command line reads it from the registry.
std::string StoredSetting(const std::string& name) {
  // Goes through the command line's own reader, independent of the web session. The output is a
  // line such as "UserName=alice", of which the part between the first equals sign and the line
  // end is returned.
  std::ostringstream out, err;
  halvo::configapp::GetCommand(1, {name}, out, err);
  const std::string line = out.str();
  return line.substr(line.find('=') + 1, line.find('\n') - line.find('=') - 1);
}

TEST_F(WebServerTest, AFormOlderThanItsSheetIsRefusedAndNeverReportedAsStored) {
  Start();
  ASSERT_NO_FATAL_FAILURE(OpenSession());
  const std::string headers = cookie_ + Origin();
  ASSERT_EQ(Request("POST", "/", headers, FormOf("/") + "&action=click:1009").status, 303);
  // Tab one shows the User page; tab two, of the same session, then moves the sheet to Advanced.
  ASSERT_EQ(Request("POST", "/sheet", headers, FormOf("/sheet") + "&page=0&action=tab:1").status, 303);
  // Taken now and posted later: the tab change on the next line moves the sheet on and leaves the
  // version in this text behind.
  const std::string tabOne = FormOf("/sheet");
  ASSERT_EQ(Request("POST", "/sheet", headers, FormOf("/sheet") + "&page=1&action=tab:6").status, 303);
  const std::string userBefore = StoredSetting("UserName");

  // The form carries typing and an OK for a sheet that has since moved to page 6. It must get 409
  // and leave the user name alone, and its answer must not contain the words of a successful
  // store.
  const Reply one = Request("POST", "/sheet", headers, tabOne + "&page=1&c1018=tab-one-user&action=ok");
  EXPECT_EQ(one.status, 409);
  EXPECT_NE(one.body.find("nothing was stored"), std::string::npos) << one.body;
  EXPECT_EQ(one.body.find("were stored"), std::string::npos) << one.body;
  EXPECT_EQ(StoredSetting("UserName"), userBefore);

  // Tab two's OK, from the sheet as it is, stores; the same form sent again
  // (the back button, a resend) is refused, and the report is not repeated.
  const std::string tabTwo = FormOf("/sheet");
  ASSERT_EQ(Request("POST", "/sheet", headers, tabTwo + "&page=6&c1023=99&action=ok").status, 303);
  EXPECT_EQ(StoredSetting("HeartBeatIntervalSeconds"), "99");
  // The first look at the list after the store shows the report and uses it up, so the second must
  // not. No FormOf call may come between the OK and this line, because it would fetch the page and
  // take the report.
  EXPECT_NE(Request("GET", "/", cookie_).body.find("were stored"), std::string::npos);
  EXPECT_EQ(Request("GET", "/", cookie_).body.find("were stored"), std::string::npos) << "a report shown twice";
  // The sheet was closed by the OK, so the resent form has nothing to apply to. It carries 88
  // instead of 99 so that a second store would be visible in the registry.
  const Reply again = Request("POST", "/sheet", headers, tabTwo + "&page=6&c1023=88&action=ok");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body.find("were stored"), std::string::npos) << again.body;
  EXPECT_EQ(StoredSetting("HeartBeatIntervalSeconds"), "99");

  // Reopened, an old form of the same page keeps its typing on the sheet, unstored.
  ASSERT_EQ(Request("POST", "/", headers, FormOf("/") + "&action=click:1009").status, 303);
  ASSERT_EQ(Request("POST", "/sheet", headers, FormOf("/sheet") + "&page=0&action=tab:6").status, 303);
  const std::string old = FormOf("/sheet");
  // The apply leaves the sheet on page 6 but makes the version in the old form outdated, although
  // no value has changed.
  ASSERT_EQ(Request("POST", "/sheet", headers, old + "&page=6&action=apply").status, 303);
  // Unlike tab one's form above, this one belongs to the page still shown. Its 77 can therefore be
  // put back into the field for the user to see, while the registry keeps 99.
  const Reply kept = Request("POST", "/sheet", headers, old + "&page=6&c1023=77&action=ok");
  EXPECT_EQ(kept.status, 409);
  EXPECT_NE(kept.body.find("value=\"77\""), std::string::npos) << "the typing was not kept";
  EXPECT_EQ(StoredSetting("HeartBeatIntervalSeconds"), "99");
  // A list form from before the sheet opened does not replace the open sheet.
  EXPECT_EQ(Request("POST", "/", headers, "form_token=" + formToken_ + "&version=1&action=click:1009").status, 409);
  // The refused post from the list must leave the open sheet as it was, with the unstored 77 still
  // in its field.
  EXPECT_NE(Request("GET", "/sheet", cookie_).body.find("value=\"77\""), std::string::npos);
}

TEST_F(WebServerTest, TheInstanceListOpensOnlyAnEntryItLists) {
  Start();
  ASSERT_NO_FATAL_FAILURE(OpenSession());
  // The single instance is row 0, so 1 is the nearest index that must fail. The longest number
  // checks that an index too big for a signed 64-bit integer is not wrapped round to a valid row.
  for (const char* index : {"5", "1", "-1", "12345678901234567890"}) {
    const Reply refused = Request("POST", "/", cookie_ + Origin(), FormOf("/") + "&c1000=" + index + "&action=click:1009");
    // The refusal is not an error status: the post is redirected back to the list, and the message
    // appears on the page fetched next.
    EXPECT_EQ(refused.status, 303) << index;
    EXPECT_EQ(refused.Header("Location"), "/") << index;
    const Reply list = Request("GET", "/", cookie_);
    EXPECT_NE(list.body.find("The list has no entry " + std::string(index)), std::string::npos) << list.body;
    // The closing title tag is part of the search because the list itself names HalvoTSP001.tsp as
    // an entry; only a sheet has it at the end of its title.
    EXPECT_EQ(list.body.find("HalvoTSP001.tsp</title>"), std::string::npos) << "a sheet was opened for " << index;
  }
  EXPECT_EQ(Request("POST", "/", cookie_ + Origin(), FormOf("/") + "&c1000=0&action=click:1009").Header("Location"),
            "/sheet");
}

TEST_F(WebServerTest, AClickOnADisabledControlIsRefused) {
  Start({}, {});  // no instance: Configure is disabled
  ASSERT_NO_FATAL_FAILURE(OpenSession());
  const Reply list = Request("GET", "/", cookie_);
  ASSERT_NE(list.body.find("id=\"c1009\" disabled"), std::string::npos) << list.body;
  const Reply click = Request("POST", "/", cookie_ + Origin(), FormOf("/") + "&action=click:1009");
  EXPECT_EQ(click.status, 400);
  EXPECT_NE(click.body.find("1009"), std::string::npos) << click.body;
  // With no sheet open, /sheet redirects; a sheet opened by the click would have answered 200.
  EXPECT_EQ(Request("GET", "/sheet", cookie_).status, 303) << "a sheet was opened";
}

TEST_F(WebServerTest, APostLargerThanTheLargestFormOrWithoutALengthIsRefusedFromItsHeaders) {
  Start();
  struct Case {
    const char* what;
    std::string headers;
    int status;
  } cases[] = {
      {"a gigabyte announced", "Content-Length: 1073741824\r\n", 413},
      {"one byte over", "Content-Length: " + std::to_string(halvo::configapp::web::kMaxFormBytes + 1) + "\r\n", 413},
      {"chunked, no length", "Transfer-Encoding: chunked\r\n", 411},
      {"no length at all", "", 411},
  };
  for (const Case& c : cases) {
    // No session and no body: only the headers are sent, the answer comes at once.
    const int fd = Connect(port_);
    ASSERT_GE(fd, 0);
    // No body follows, so a server that waited for one would leave the reply at status 0 when the
    // time runs out. The requests carry no cookie either, so a 413 or 411 instead of 403 shows
    // that the length is judged before the session.
    ASSERT_TRUE(SendAll(fd, "POST / HTTP/1.1\r\nHost: " + host_ + "\r\n" + c.headers + "\r\n"));
    const Reply reply = ReadReply(fd, std::chrono::seconds(20));
    close(fd);
    EXPECT_EQ(reply.status, c.status) << c.what;
    EXPECT_EQ(reply.Header("Connection"), "close") << c.what;
  }
}

TEST_F(WebServerTest, SixteenSlowAndIdleClientsDoNotHoldANormalRequestBack) {
  Start();  // the program's own workers and times
  // Read by the slow clients while the main thread sets it, so it has to be atomic.
  std::atomic<bool> stop{false};
  std::vector<std::thread> slow;
  std::vector<int> idle;
  // As many clients that send a header byte now and then as there are workers...
  for (int i = 0; i < 8; ++i) {
    slow.emplace_back([this, &stop] {
      const int fd = Connect(port_);
      if (fd < 0) return;
      SendAll(fd, "GET / HTTP/1.1\r\nHost: " + host_ + "\r\n");
      // About ten seconds at most, 100 bytes with a tenth of a second between them, so that the
      // threads end even if stop is never set.
      for (int n = 0; !stop && n < 100; ++n) {
        // Each byte lengthens a header line that is never finished, so the request stays
        // incomplete however long it goes on.
        if (!SendAll(fd, "X")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      close(fd);
    });
  }
  // ... and as many kept-alive connections, idle after a request or before any.
  for (int i = 0; i < 8; ++i) {
    const int fd = Connect(port_);
    // Even connections get a 403 for lack of a cookie and then stay open, which is why
    // ReadOneReply goes by the length; odd ones never send anything.
    if (i % 2 == 0) {
      SendAll(fd, "GET / HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n");
      EXPECT_EQ(ReadOneReply(fd, std::chrono::seconds(10)).status, 403);
    }
    idle.push_back(fd);
  }
  const auto asked = Clock::now();
  const Reply normal = Request("GET", "/?token=" + token_);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
  // The clients are stopped and joined before the result is checked. Leaving the test with a
  // thread still joinable would end the whole program, so nothing after the threads start uses an
  // ASSERT.
  stop = true;
  for (std::thread& t : slow) t.join();
  for (int fd : idle) close(fd);
  EXPECT_EQ(normal.status, 303) << "the normal request was not answered (waited " << waited << " ms)";
  EXPECT_LT(waited, 1000);
}

TEST_F(WebServerTest, AKeptAliveConnectionHasTheIdleTimeOnTopOfTheRequestTime) {
  clock_ = std::make_unique<halvo::timers::TestClock>();
  WebOptions options;
  // Together 4000 ms: an idle connection may wait 3000 for the next request to begin and has 1000
  // more for it to arrive.
  options.requestTime = std::chrono::milliseconds(1000);
  options.idleTime = std::chrono::milliseconds(3000);
  Start(options);
  const int fd = Connect(port_);
  ASSERT_GE(fd, 0);
  // A wrong token draws a 403 without using up the real one. There is no "Connection: close", so
  // the connection stays open for the second request.
  const std::string ask = "GET /?token=wrong HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n";
  ASSERT_TRUE(SendAll(fd, ask));
  ASSERT_EQ(ReadOneReply(fd, std::chrono::seconds(10)).status, 403);
  // Answered at t: the next request may arrive until t + idle + request time.
  const uint64_t t = clock_->NowMs();
  ASSERT_TRUE(clock_->AwaitWaitUntil(t + 4000)) << "the connection's deadline is not idle plus request time";
  clock_->Advance(2000);  // past the request time alone
  ASSERT_TRUE(clock_->AwaitWaitUntil(t + 4000, std::chrono::seconds(2))) << "the connection was let go early";
  ASSERT_TRUE(SendAll(fd, ask));
  EXPECT_EQ(ReadOneReply(fd, std::chrono::seconds(10)).status, 403) << "a request within the idle time was not answered";
  // Idle past its deadline, the connection is closed.
  ASSERT_TRUE(clock_->AwaitWaitUntil(t + 2000 + 4000));
  // The second answer was given at t + 2000, so its deadline is t + 6000, and this step lands
  // exactly on it.
  clock_->Advance(4000);
  pollfd p{fd, POLLIN, 0};
  char byte = 0;
  EXPECT_EQ(poll(&p, 1, 10000), 1);
  // A result of 0 is an orderly close by the server, as opposed to data or an error.
  EXPECT_EQ(recv(fd, &byte, 1, 0), 0) << "an idle connection outlived its deadline";
  close(fd);
}

// A client socket bound to a local address and port of its choosing.
int ConnectFrom(const char* address, uint16_t port, int serverPort) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  // Has to be set before bind, which would otherwise refuse a local port that is still held by an
  // earlier connection.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_port = htons(port);
  inet_pton(AF_INET, address, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(serverPort));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST_F(WebServerTest, TwoClientsOfOnePortOnTwoAddressesKeepDeadlinesOfTheirOwn) {
  clock_ = std::make_unique<halvo::timers::TestClock>();
  WebOptions options;
  options.requestTime = std::chrono::milliseconds(1000);
  options.idleTime = std::chrono::milliseconds(1000);
  Start(options);
  const int first = ConnectFrom("127.0.0.2", 0, port_);
  ASSERT_GE(first, 0);
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ASSERT_EQ(getsockname(first, reinterpret_cast<sockaddr*>(&bound), &length), 0);
  // The port comes back in network order and ConnectFrom converts it again, hence ntohs. The two
  // clients now differ in address alone, so deadlines kept by port number would be mixed up.
  const int second = ConnectFrom("127.0.0.3", ntohs(bound.sin_port), port_);
  ASSERT_GE(second, 0) << "no second client on the same port";
  const uint64_t t = clock_->NowMs();
  // The first stalls in its head; the second is answered and kept alive.
  ASSERT_TRUE(SendAll(first, "GET / HTTP/1.1\r\n"));
  const std::string ask = "GET /?token=wrong HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n";
  ASSERT_TRUE(SendAll(second, ask));
  ASSERT_EQ(ReadOneReply(second, std::chrono::seconds(10)).status, 403);
  ASSERT_TRUE(clock_->AwaitWaitUntil(t + 1000));
  // The stalled request is due at t + 1000 and the kept-alive connection at t + 2000, idle plus
  // request time. At t + 1500 the first must be closed and the second still served.
  clock_->Advance(1500);
  pollfd p{first, POLLIN, 0};
  char byte = 0;
  EXPECT_EQ(poll(&p, 1, 10000), 1);
  EXPECT_EQ(recv(first, &byte, 1, 0), 0) << "the stalled client outlived its deadline";
  ASSERT_TRUE(SendAll(second, ask));
  EXPECT_EQ(ReadOneReply(second, std::chrono::seconds(10)).status, 403) << "the kept-alive client was cut";
  close(first);
  close(second);
}

// Holds a handler while the test clock runs past the deadlines, then checks that the answer still
// arrives complete. The started promise proves that the handler is running before the clock moves,
// and release lets it go on afterwards. The handler can run only once, because a promise takes a
// single value.
TEST(PageServerTest, AHandlerThatRunsLongerThanTheRequestTimeAnswersInFull) {
  halvo::timers::TestClock clock;
  halvo::configapp::web::PageServer server({2, std::chrono::milliseconds(1000), std::chrono::milliseconds(1000)});
  std::promise<void> started, release;
  std::shared_future<void> released = release.get_future().share();
  // Far more than one 4096-byte read, so an answer dropped part of the way through shows up in the
  // body size.
  const std::string answer(200000, 'a');
  server.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    started.set_value();
    released.wait();
    res.set_content(answer, "text/plain");
  });
  std::string error;
  const int port = server.Listen("127.0.0.1", 0, &error);
  ASSERT_GT(port, 0) << error;
  std::thread serving([&] { server.Serve(); });
  const int fd = Connect(port);
  ASSERT_TRUE(SendAll(fd, "GET /slow HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  started.get_future().wait();
  // Request and idle time come to 2000 ms together, so 30000 is past either and both.
  clock.Advance(30000);  // far past every deadline while the handler runs
  release.set_value();
  const Reply reply = ReadReply(fd, std::chrono::seconds(20));
  close(fd);
  // Serve returns only once it is stopped, so the join has to come second; the locals that the
  // handler refers to must live until then.
  server.Stop();
  serving.join();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body.size(), answer.size()) << "the answer was cut";
}

// Checks how the bytes received so far are measured. Whole gives the length of the first request,
// so that what follows it stays for the next one. HeadOnly gives the length of the head where no
// usable body length exists and the head alone must be answered. Partial and TooLarge carry the
// size 0.
TEST(PageServerTest, ARequestIsHandedOverOnlyOnceItHasArrivedWhole) {
  using halvo::configapp::web::MeasureRequest;
  using halvo::configapp::web::RequestExtent;
  const std::string get = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  // The lines end in a bare line feed, yet the blank line that closes the head is still a full CR
  // LF.
  const std::string lfLines = "GET / HTTP/1.1\nHost: x\n\r\n";
  // A lower-case name and extra spaces round the number must still be read as 3. With "ab" a byte
  // is missing, while with "abcGET" the request ends after "abc".
  const std::string spaced = "POST / HTTP/1.1\r\ncontent-length:  3 \r\n\r\n";
  const std::string twice = "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 900\r\n\r\n";
  const std::string noLength = "POST / HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string chunked = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string tooLong = "POST / HTTP/1.1\r\nContent-Length: 101\r\n\r\n";
  const std::string negative = "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n";
  // More digits than a 64-bit integer can hold, so the length must be turned down and not wrapped
  // to a small one.
  const std::string huge = "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n";
  struct Case {
    std::string received;
    RequestExtent::Kind kind;
    size_t size;
  } cases[] = {
      {"", RequestExtent::Partial, 0},
      {"GET / HTTP/1.1\r\nHost: x\r\n", RequestExtent::Partial, 0},
      {get, RequestExtent::Whole, get.size()},
      {get + get, RequestExtent::Whole, get.size()},  // the first of two
      {lfLines, RequestExtent::Whole, lfLines.size()},
      {spaced + "ab", RequestExtent::Partial, 0},
      {spaced + "abcGET", RequestExtent::Whole, spaced.size() + 3},
      {twice + "abc", RequestExtent::Whole, twice.size() + 3},  // the first length counts, as for the parser
      {noLength, RequestExtent::HeadOnly, noLength.size()},
      {chunked + "3\r\n", RequestExtent::HeadOnly, chunked.size()},
      {tooLong, RequestExtent::HeadOnly, tooLong.size()},
      {negative, RequestExtent::HeadOnly, negative.size()},
      {huge, RequestExtent::HeadOnly, huge.size()},
      {"GET /" + std::string(300, 'a'), RequestExtent::TooLarge, 0},
      {"GET /" + std::string(300, 'a') + " HTTP/1.1\r\n\r\n", RequestExtent::TooLarge, 0},
  };
  for (const Case& c : cases) {
    // The head may have 256 bytes and the body 100. A request line with 300 letters is therefore
    // too large even before it ends, while an announced length of 101 leaves a readable head and
    // gives HeadOnly.
    const RequestExtent extent = MeasureRequest(c.received, 256, 100);
    EXPECT_EQ(extent.kind, c.kind) << c.received;
    EXPECT_EQ(extent.size, c.size) << c.received;
  }
}

}  // namespace
