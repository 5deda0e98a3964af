/*
 * Runs HttpClient against local servers to pin down how requests go out and how responses come
 * back. It covers URL prefixing, the fixed header lines, redirects and the cookies gathered along
 * them, error statuses, the size cap, code-page conversion of the text, certificate checks,
 * refused schemes, many threads and injected faults. A structured local server answers most
 * requests. A raw server that replays fixed bytes records each request's exact lines and sends
 * headers the structured one would not. The debug-mode request log is read back from the log
 * directory with its time and thread prefix removed. ExtractSetCookies and CookieValue are tested
 * directly as text functions.
 */
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "app/log_writer.h"
#include "common/text.h"
#include "support/local_http_server.h"
#include "support/raw_http_server.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

// The fixed user agent the header test expects byte for byte.
constexpr char kUserAgent[] =
    "Mozilla/5.0 (Windows NT 6.3; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/50.0.2661.102 Safari/537.36";

// Builds a whole raw reply with Content-Length measured from the body and Connection: close, so
// the client reads exactly the body and needs no further data from the raw server.
std::string Response(const std::string& status_line, const std::string& header_lines,
                     const std::string& body) {
  return status_line + "\r\n" + header_lines + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// Splits on CRLF only: a trailing CRLF adds no empty last line, an empty line inside (such as the
// header block's end) is kept, and a bare LF stays inside its line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    // Skips the two separator characters; when none remained, end was the size, so start passes it
    // and the loop ends.
    start = end + 2;
  }
  return lines;
}

// The messages of the request log lines (after "HH:MM:SS [TID] ").
std::vector<std::string> RequestLogMessages(const std::string& log_dir) {
  std::vector<std::string> messages;
  // Every file whose name starts with request_ is read. With several such files their messages
  // follow directory_iterator order, which the standard leaves unspecified.
  for (const auto& entry : std::filesystem::directory_iterator(log_dir)) {
    if (!entry.path().filename().string().starts_with("request_")) continue;
    for (const std::string& line : Lines(ReadFileBytes(entry.path().string()))) {
      // The first "] " ends the time and thread part; a line without one is kept whole.
      const size_t bracket = line.find("] ");
      messages.push_back(bracket == std::string::npos ? line : line.substr(bracket + 2));
    }
  }
  return messages;
}

bool HasRequestLog(const std::string& log_dir) {
  // A missing directory means nothing was logged; checking first avoids directory_iterator
  // throwing on a path that does not exist.
  if (!std::filesystem::exists(log_dir)) return false;
  for (const auto& entry : std::filesystem::directory_iterator(log_dir)) {
    if (entry.path().filename().string().starts_with("request_")) return true;
  }
  return false;
}

// Debug mode (and with it the request log) follows the command line.
class ScopedDebugMode {
 public:
  // The previous command line is saved before switching and put back by the destructor, so one
  // test's debug setting does not reach the next.
  explicit ScopedDebugMode(bool on) : saved_(GetCommandLine()) {
    SetCommandLine(on ? "velmora /debug" : "velmora");
  }
  ~ScopedDebugMode() { SetCommandLine(saved_); }

 private:
  std::string saved_;
};

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // /echo answers with the request method, so a test can tell that a GET arrived and its body
    // came back.
    server_.server().Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("echo " + req.method, "text/plain");
    });
    server_.Start();
  }

  TempDir dir_;
  // A path inside the temporary directory; it exists only once something was logged there, which
  // HasRequestLog allows for.
  std::string log_dir_ = dir_.File("logs/");
  LocalHttpServer server_;
};

TEST_F(HttpClientTest, ProtocolRelativeUrlsGetHttpButShortOnesStayAsGiven) {
  ScopedDebugMode debug(true);
  HttpClient client(log_dir_);
  HttpResponse response;

  ASSERT_TRUE(client.Get(response, "//" + server_.HostPort() + "/echo"));
  EXPECT_EQ(response.body, "echo GET");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.effective_url, "");  // the prefixed URL is the one requested

  // Three characters are never prefixed: libcurl gets "//a" as it is.
  EXPECT_FALSE(client.Get(response, "//a"));
  // The failure leaves its reason in error.
  EXPECT_FALSE(response.error.empty());

  const auto messages = RequestLogMessages(log_dir_);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0], "本次Http请求地址：http://" + server_.HostPort() + "/echo");
  // The short URL is logged exactly as given, somewhere after the first request's message.
  EXPECT_NE(std::find(messages.begin(), messages.end(), "本次Http请求地址：//a"), messages.end());
}

TEST_F(HttpClientTest, UrlWithoutSchemeGoesOutAsPlainHttp) {
  HttpClient client(log_dir_);
  HttpResponse response;
  ASSERT_TRUE(client.Get(response, server_.HostPort() + "/echo"));
  EXPECT_EQ(response.body, "echo GET");
  // libcurl reports the address with the scheme it chose.
  EXPECT_EQ(response.effective_url, server_.BaseUrl() + "/echo");
}

TEST_F(HttpClientTest, FixedHeadersGoOutInOrderAndOptionalOnesOnlyWhenGiven) {
  // The raw server replays the same reply to each connection and keeps each request's bytes, so
  // header lines can be checked in their sent order.
  RawHttpServer raw(Response("HTTP/1.1 200 OK", "", "ok"));
  HttpClient client(log_dir_);
  HttpResponse response;
  ASSERT_TRUE(client.Get(response, raw.BaseUrl() + "/a"));
  // The third and fourth arguments become the Referer and Cookie lines; the Referer's non-ASCII
  // text goes out unchanged.
  ASSERT_TRUE(client.Get(response, raw.BaseUrl() + "/b", "http://ref.example/页", "k=v; t=1"));

  const auto requests = raw.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // Three fixed lines have no blank after the colon while Cache-Control has one; whole lines are
  // compared, so spacing matters.
  const std::vector<std::string> fixed = {
      std::string("User-Agent:") + kUserAgent,
      "Content-Type:application/x-www-form-urlencoded;charset=UTF-8",
      "Accept:*/*",
      "Cache-Control: no-cache",
  };
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    auto lines = Lines(requests[i]);
    // What the client chose, in its order; libcurl adds only the Host line.
    std::vector<std::string> own;
    // Dropping the request line, the Host line and the empty line that ends the headers leaves
    // only what the client set itself.
    for (const std::string& line : lines) {
      if (!line.empty() && !line.starts_with("GET ") && !line.starts_with("Host:")) {
        own.push_back(line);
      }
    }
    std::vector<std::string> expected = fixed;
    if (i == 1) {
      expected.push_back("Referer:http://ref.example/页");
      expected.push_back("Cookie:k=v; t=1");
    }
    EXPECT_EQ(own, expected);
  }
}

TEST_F(HttpClientTest, RedirectChainKeepsEveryHeaderBlockAndCookie) {
  auto& s = server_.server();
  s.Get("/first", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "a=1; Path=/");
    res.set_redirect("/second");
  });
  s.Get("/second", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "b=2; HttpOnly");
    res.set_redirect("/last", 301);
  });
  s.Get("/last", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "c=3;");
    res.set_content("arrived", "text/plain");
  });

  HttpClient client(log_dir_);
  HttpResponse response;
  // The first hop answers with set_redirect's default 302 and the second with 301, so the chain
  // shows both kinds.
  ASSERT_TRUE(client.Get(response, server_.BaseUrl() + "/first"));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "arrived");
  EXPECT_EQ(response.effective_url, server_.BaseUrl() + "/last");
  // Each cookie is the text between "Set-Cookie:" and the next semicolon, with the semicolon put
  // back. The blank after each colon stays and attributes after the first semicolon are dropped,
  // giving " a=1; b=2; c=3;".
  EXPECT_EQ(response.cookies, " a=1; b=2; c=3;");

  std::vector<std::string> status_lines;
  for (const std::string& line : Lines(response.headers)) {
    // The headers text holds one block per hop; substr(0, 12) keeps the version and code and drops
    // the reason phrase.
    if (line.starts_with("HTTP/")) status_lines.push_back(line.substr(0, 12));
  }
  EXPECT_EQ(status_lines,
            (std::vector<std::string>{"HTTP/1.1 302", "HTTP/1.1 301", "HTTP/1.1 200"}));
}

TEST_F(HttpClientTest, CookiesComeOnlyFromExactlySpelledLinesWithASemicolon) {
  RawHttpServer raw(Response("HTTP/1.1 200 OK",
                             "Set-Cookie: a=1; Path=/\r\n"
                             "Set-Cookie: b=2\r\n"
                             "set-cookie: c=3; Path=/\r\n"
                             "SET-COOKIE: d=4;\r\n",
                             ""));
  HttpClient client(log_dir_);
  HttpResponse response;
  ASSERT_TRUE(client.Get(response, raw.BaseUrl() + "/"));
  // Names match with exact case, and in the pattern "." crosses neither \r nor \n. So b=2's line
  // cannot borrow a later semicolon, and only a=1 is kept.
  EXPECT_EQ(response.cookies, " a=1;");
}

// The hand-written scan gives what the pattern gives, match for match.
TEST(ExtractSetCookiesTest, MatchesThePattern) {
  // The cases probe bare \n and \r inside lines, Set-Cookie repeated inside a value, empty
  // captures, an unterminated value, a prefixed or lower-case name, and UTF-8 text.
  const std::string cases[] = {
      "",
      "Set-Cookie: a=1; Path=/\r\nSet-Cookie: b=2\r\n",
      "Set-Cookie: b=2\r\nSet-Cookie: a=1;\r\n",
      "Set-Cookie:x;y;z\r\n",
      "Set-Cookie: a=Set-Cookie: b;c;\r\n",
      "Set-Cookie: a\nSet-Cookie: b;\n",
      "Set-Cookie: a\rb;\r\n",
      "Set-Cookie:;Set-Cookie:;",
      "X-Set-Cookie: n=1; p\r\nset-cookie: m=1;\r\n",
      "Set-Cookie: no end",
      "Set-Cookie: Set-Cookie: Set-Cookie: q;",
      "Set-Cookie: 值=中文; Path=/\r\n",
  };
  // The lazy .*? ends each match at the first semicolon, and the next search starts after it.
  const std::regex pattern("Set-Cookie:(.*?);");
  for (const std::string& headers : cases) {
    std::string expected;
    for (std::sregex_iterator it(headers.begin(), headers.end(), pattern), end; it != end; ++it) {
      // Each match contributes its capture plus the semicolon the pattern consumed, the same form
      // ExtractSetCookies returns.
      expected += (*it)[1].str() + ";";
    }
    EXPECT_EQ(ExtractSetCookies(headers), expected) << headers;
  }
}

TEST(ExtractSetCookiesTest, LongHostileLineIsHandled) {
  const std::string line = "Set-Cookie: " + std::string(1 << 20, 'x') + "\r\n";
  // The megabyte lines have no semicolon before their line ends, so they give nothing and only the
  // final cookie remains.
  EXPECT_EQ(ExtractSetCookies(line + line + "Set-Cookie: k=v;\r\n"), " k=v;");
}

// Get reports whether the exchange completed, not whether the status was a success. A 404 keeps
// its body and text and leaves error empty.
TEST_F(HttpClientTest, ErrorStatusIsACompletedTransfer) {
  server_.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("<p>找不到</p>", "text/html; charset=utf-8");
  });
  HttpClient client(log_dir_);
  HttpResponse response;
  ASSERT_TRUE(client.Get(response, server_.BaseUrl() + "/missing"));
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, "<p>找不到</p>");
  EXPECT_EQ(response.text, "<p>找不到</p>");
  EXPECT_EQ(response.error, "");
}

TEST_F(HttpClientTest, UnreachableHostFailsWithinTheConnectTimeoutAndLogsThreeLines) {
  ScopedDebugMode debug(true);
  HttpClient client(log_dir_);
  HttpResponse response;
  // The response is filled beforehand to show that a failed exchange resets status and body
  // instead of leaving old values.
  response.body = "old";
  response.status = 200;
  const std::string url =
      "http://127.0.0.1:" + std::to_string(LocalHttpServer::UnusedPort()) + "/x";
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.Get(response, url));
  // The ten-second bound checks that the refused connection ends the attempt rather than a longer
  // wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_FALSE(response.error.empty());
  EXPECT_EQ(response.status, 0);
  EXPECT_EQ(response.body, "");

  const auto messages = RequestLogMessages(log_dir_);
  // A failure logs exactly three messages: the address, the failure carrying the same text as
  // error, and completion.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "本次Http请求地址：" + url);
  EXPECT_EQ(messages[1], "本次Http请求失败：" + response.error);
  EXPECT_EQ(messages[2], "本次Http请求完成");
}

TEST_F(HttpClientTest, RequestLogIsWrittenOnlyInDebugMode) {
  {
    ScopedDebugMode debug(false);
    HttpClient client(log_dir_);
    HttpResponse response;
    ASSERT_TRUE(client.Get(response, server_.BaseUrl() + "/echo"));
    // With debug mode off not even a request_ file is created.
    EXPECT_FALSE(HasRequestLog(log_dir_));
  }
  ScopedDebugMode debug(true);
  HttpClient client(log_dir_);
  HttpResponse response;
  ASSERT_TRUE(client.Get(response, server_.BaseUrl() + "/echo"));
  // A successful exchange logs only the address and completion.
  EXPECT_EQ(RequestLogMessages(log_dir_),
            (std::vector<std::string>{"本次Http请求地址：" + server_.BaseUrl() + "/echo",
                                      "本次Http请求完成"}));
}

TEST_F(HttpClientTest, EmptyUrlFailsWithoutTouchingTheResponseOrTheLog) {
  ScopedDebugMode debug(true);
  HttpClient client(log_dir_);
  HttpResponse response;
  response.body = "kept";
  response.status = 7;
  // An empty URL fails before anything is sent or logged, and the response keeps its earlier
  // values, unlike the failed exchange above that clears them.
  EXPECT_FALSE(client.Get(response, ""));
  EXPECT_FALSE(client.Post(response, "", "a=1"));
  EXPECT_EQ(response.body, "kept");
  EXPECT_EQ(response.status, 7);
  EXPECT_FALSE(HasRequestLog(log_dir_));
}

TEST_F(HttpClientTest, ResponseOverTheSizeCapFailsAndSaysWhy) {
  const std::string big(10000, 'z');
  server_.server().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(big, "text/plain");
  });
  HttpClient client(log_dir_);
  HttpResponse response;
  ASSERT_TRUE(client.Get(response, server_.BaseUrl() + "/big"));
  // The unrestricted fetch measures headers plus body, the sum the cap is counted against.
  const size_t whole = response.headers.size() + response.body.size();

  client.set_max_response_bytes(whole);  // exactly enough
  ASSERT_TRUE(client.Get(response, server_.BaseUrl() + "/big"));
  EXPECT_EQ(response.body, big);

  // One byte less stops the transfer, and what was kept never exceeds the cap.
  client.set_max_response_bytes(whole - 1);
  EXPECT_FALSE(client.Get(response, server_.BaseUrl() + "/big"));
  EXPECT_EQ(response.error,
            "response larger than " + std::to_string(whole - 1) + " bytes; transfer stopped");
  EXPECT_LE(response.headers.size() + response.body.size(), whole - 1);

  // Ten bytes are used up before the status line is complete, so status stays 0.
  client.set_max_response_bytes(10);  // not even the status line fits
  EXPECT_FALSE(client.Get(response, server_.BaseUrl() + "/big"));
  EXPECT_EQ(response.error, "response larger than 10 bytes; transfer stopped");
  EXPECT_EQ(response.status, 0);
}

TEST_F(HttpClientTest, BodyKeepsWhatTheCodePageLacksButTextLosesIt) {
  // The environment variable selects the code page for text, while body keeps the bytes as
  // received.
  ScopedEnvVar code_page("VELMORA_CODEPAGE", "GBK");
  const std::string utf8 = "价格 😀 ok";
  server_.server().Get("/utf8", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(utf8, "text/plain; charset=utf-8");
  });
  HttpClient client(log_dir_);
  HttpResponse response;
  ASSERT_TRUE(client.Get(response, server_.BaseUrl() + "/utf8"));
  EXPECT_EQ(response.body, utf8);
  EXPECT_EQ(response.text, "\xBC\xDB\xB8\xF1 ? ok");  // GBK bytes; the emoji is not in GBK
}

TEST_F(HttpClientTest, PostSendsTheBodyAsItsUtf8Bytes) {
  ScopedEnvVar code_page("VELMORA_CODEPAGE", "GBK");  // must not matter to the body
  server_.server().Post("/form", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::to_string(req.body.size()), "text/plain");
  });
  HttpClient client(log_dir_);
  HttpResponse response;
  const std::string body = "appkey=velmora&title=标题😀";
  ASSERT_TRUE(client.Post(response, server_.BaseUrl() + "/form", body));
  // An empty body still goes out as a POST with nothing in it.
  ASSERT_TRUE(client.Post(response, server_.BaseUrl() + "/form", ""));

  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, body);
  // POST carries the same form Content-Type as the fixed GET headers.
  EXPECT_EQ(requests[0].headers.find("Content-Type")->second,
            "application/x-www-form-urlencoded;charset=UTF-8");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].body, "");
}

TEST_F(HttpClientTest, RedirectsToOtherProtocolsAreRefused) {
  server_.server().Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file:///etc/hostname");
  });
  HttpClient client(log_dir_);
  HttpResponse response;
  EXPECT_FALSE(client.Get(response, server_.BaseUrl() + "/to-file"));
  EXPECT_FALSE(response.error.empty());
  // A file: URL given directly fails just as a redirect to one does, and nothing reaches the body.
  EXPECT_FALSE(client.Get(response, "file:///etc/hostname"));
  EXPECT_EQ(response.body, "");
}

TEST(HttpClientTlsTest, CertificatesAreCheckedUnlessTurnedOff) {
  auto server = LocalHttpServer::WithSelfSignedTls();
  server->server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secret", "text/plain");
  });
  server->Start();
  TempDir dir;
  HttpResponse response;

  HttpClient checking(dir.path());
  // The certificate is self-signed, so a default client rejects it with an error naming the
  // certificate and gets no body.
  EXPECT_FALSE(checking.Get(response, server->BaseUrl() + "/"));
  EXPECT_NE(response.error.find("certificate"), std::string::npos) << response.error;
  EXPECT_EQ(response.body, "");

  // Only with tls_verify false does the exchange complete and the body arrive.
  HttpClient trusting(dir.path(), /*tls_verify=*/false);
  ASSERT_TRUE(trusting.Get(response, server->BaseUrl() + "/")) << response.error;
  EXPECT_EQ(response.body, "secret");
}

TEST_F(HttpClientTest, ClientsOnManyThreadsRunTogether) {
  std::vector<std::thread> threads;
  std::atomic<int> completed{0};
  for (int i = 0; i < 8; ++i) {
    // Eight threads each run their own client for five GETs against one server and one log
    // directory, so all 40 must succeed.
    threads.emplace_back([&] {
      HttpClient client(log_dir_);
      HttpResponse response;
      for (int j = 0; j < 5; ++j) {
        if (client.Get(response, server_.BaseUrl() + "/echo") && response.body == "echo GET") {
          ++completed;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(completed, 40);
}

TEST_F(HttpClientTest, InjectedFaultsFailTheChosenRequestsOnly) {
  struct Case {
    int64_t first, count;
    std::vector<bool> expected;  // outcome of five requests in a row
  };
  const Case cases[] = {
      {0, 1, {false, true, true, true, true}},  {2, 1, {true, true, false, true, true}},
      {1, 2, {true, false, false, true, true}}, {3, -1, {true, true, true, false, false}},
      {9, 1, {true, true, true, true, true}},
  };
  HttpClient client(log_dir_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    const size_t before = server_.Requests().size();
    // Counted from zero since arming, requests first through first + count - 1 fail. A count of -1
    // fails every request from first on, and a first past the five requests fails none.
    ScopedHttpFault fault(c.first, c.count);
    std::vector<bool> outcome;
    for (int i = 0; i < 5; ++i) {
      HttpResponse response;
      const bool ok = client.Get(response, server_.BaseUrl() + "/echo");
      outcome.push_back(ok);
      if (!ok) {
        EXPECT_EQ(response.error, HttpFaultInjector::kInjectedFaultError);
      }
    }
    EXPECT_EQ(outcome, c.expected);
    const auto injected = std::count(outcome.begin(), outcome.end(), false);
    // The counters start afresh with each ScopedHttpFault: five requests seen each time, and
    // injected faults equal to the false outcomes.
    EXPECT_EQ(HttpFaultInjector::FaultsInjected(), injected);
    EXPECT_EQ(HttpFaultInjector::RequestsSeen(), 5);
    // A failed request never reached the server.
    EXPECT_EQ(server_.Requests().size() - before, 5u - injected);
  }
  HttpResponse response;
  EXPECT_TRUE(client.Get(response, server_.BaseUrl() + "/echo"));  // disarmed again
}

TEST(CookieValueTest, FindsTheFirstNameFollowedByEquals) {
  struct Case {
    const char* text;
    const char* name;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"cna=abc; _tb_token_=e3f1; t=9", "_tb_token_", "e3f1"},
      {"_tb_token_=last", "_tb_token_", "last"},
      {"a=1; _tb_token_=; b=2", "_tb_token_", ""},
      {"x_tb_token_=early; _tb_token_=late", "_tb_token_", "early"},  // no boundary check
      {"a=1; b=2", "_tb_token_", std::nullopt},
      {"_tb_token_ =spaced", "_tb_token_", std::nullopt},
      {"", "a", std::nullopt},
  };
  // CookieValue returns the text after the first "name=" up to the next semicolon or the end. A
  // name not directly followed by "=" gives nullopt, and an empty value is still a found value.
  for (const Case& c : cases) {
    EXPECT_EQ(CookieValue(c.text, c.name), c.value) << c.text;
  }
}

}  // namespace
}  // namespace velmora
