// The proxy handshakes without I/O: what they send, how they read the
// proxy's answers however those are cut into pieces, and what each answer
// means.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/proxy_handshake.h"
#include "platform/socket_errors.h"

namespace tessiva::platform {
namespace {

using State = ProxyHandshake::State;

std::string B(std::initializer_list<unsigned> values) {
  std::string bytes;
  for (const unsigned v : values) bytes += static_cast<char>(v);
  return bytes;
}

ProxyAddress Proxy(const char* url) {
  std::string reason;
  std::optional<ProxyAddress> proxy = ParseProxyAddress(url, &reason);
  EXPECT_TRUE(proxy) << url << ": " << reason;
  return proxy ? std::move(*proxy) : ProxyAddress{};
}

// A handshake's run against the proxy's whole answer, cut at `cut` (and
// byte by byte for cut 0): everything it sent, how it ended, what was left.
struct Outcome {
  std::string sent;
  State state;
  int error;
  std::string leftover;
};

template <typename Handshake, typename... Args>
Outcome RunCut(const std::string& answer, std::size_t cut, Args&&... args) {
  Handshake handshake(std::forward<Args>(args)...);
  Outcome run{std::string(handshake.TakeOutput().View()), State::kRunning, 0, ""};
  std::vector<std::string> pieces;
  if (cut == 0) {
    for (const char c : answer) pieces.emplace_back(1, c);
  } else {
    pieces = {answer.substr(0, cut), answer.substr(cut)};
  }
  std::size_t fed = 0;
  for (; fed < pieces.size() && run.state == State::kRunning; ++fed) {
    run.state = handshake.Feed(pieces[fed]);
    run.sent += std::string(handshake.TakeOutput().View());
  }
  run.error = handshake.Error();
  run.leftover = handshake.TakeLeftover();
  // What comes after the end is the tunnel's, read past the handshake.
  if (run.state == State::kDone) {
    for (; fed < pieces.size(); ++fed) run.leftover += pieces[fed];
  }
  return run;
}

// The same outcome at every cut: the answer's pieces never matter.
template <typename Handshake, typename... Args>
Outcome RunAtEveryCut(const std::string& answer, Args&&... args) {
  const Outcome whole = RunCut<Handshake>(answer, answer.size(), args...);
  for (std::size_t cut = 0; cut < answer.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const Outcome run = RunCut<Handshake>(answer, cut, args...);
    EXPECT_EQ(run.sent, whole.sent);
    EXPECT_EQ(run.state, whole.state);
    EXPECT_EQ(run.error, whole.error);
    EXPECT_EQ(run.leftover, whole.leftover);
  }
  return whole;
}

TEST(ParseProxyAddress, TakesTheSchemesLoginsAndHostsItKnowsAndRefusesTheRest) {
  struct Good {
    const char* url;
    ProxyKind kind;
    const char* host;
    std::uint16_t port;
    const char* user;
    const char* password;
  };
  const Good good[] = {
      {"socks5://127.0.0.1:1080", ProxyKind::kSocks5, "127.0.0.1", 1080, "", ""},
      {"SOCKS5H://proxy.example:1080", ProxyKind::kSocks5, "proxy.example", 1080, "", ""},
      {"socks5://max:geheim@proxy:1080/", ProxyKind::kSocks5, "proxy", 1080, "max", "geheim"},
      {"socks5://m%40x:a%3Ab@proxy:1080", ProxyKind::kSocks5, "proxy", 1080, "m@x", "a:b"},
      {"http://[::1]:3128", ProxyKind::kHttp, "::1", 3128, "", ""},
      {"http://u:p:q@relay:8080", ProxyKind::kHttp, "relay", 8080, "u", "p:q"},
  };
  for (const Good& g : good) {
    SCOPED_TRACE(g.url);
    const ProxyAddress p = Proxy(g.url);
    EXPECT_EQ(p.kind, g.kind);
    EXPECT_EQ(p.host, g.host);
    EXPECT_EQ(p.port, g.port);
    EXPECT_EQ(p.user, g.user);
    EXPECT_EQ(p.password.View(), g.password);
    EXPECT_EQ(p.has_credentials, *g.user != '\0');
  }
  const char* const bad[] = {
      "proxy:1080",                  // no scheme
      "socks4://proxy:1080",         // not one of ours
      "https://proxy:443",           //
      "socks5://proxy",              // no port
      "socks5://proxy:0",            //
      "socks5://proxy:65536",        //
      "socks5://proxy:socks",        // a number only
      "socks5://:1080",              // no host
      "socks5://::1:1080",           // an IPv6 address without brackets
      "socks5://[::1:1080",          //
      "socks5://[nonsense]:1080",    //
      "socks5://max@proxy:1080",     // a user name without a password
      "socks5://:pw@proxy:1080",     // a password without a user name
      "socks5://max:%4@proxy:1080",  // a broken escape
      "socks5://max:@proxy:1080",    // SOCKS: an empty password
      "http://proxy:8080/path",      // a path
      "http://pro xy:8080",          //
  };
  for (const char* url : bad) {
    std::string reason;
    EXPECT_FALSE(ParseProxyAddress(url, &reason)) << url;
    EXPECT_FALSE(reason.empty()) << url;
  }
  const std::string long_name(256, 'x');
  EXPECT_FALSE(ParseProxyAddress("socks5://" + long_name + ":pw@proxy:1080"));
  EXPECT_TRUE(ParseProxyAddress("http://" + long_name + ":pw@proxy:1080"));  // HTTP has no such limit
}

const std::string kGreeting = "220 mail.example ESMTP\r\n";

TEST(Socks5Handshake, WithoutLoginItAsksForTheNameAndHandsOverWhatFollowsTheReply) {
  const std::string answer = B({5, 0}) + B({5, 0, 0, 1, 10, 0, 0, 1, 0x04, 0x38}) + kGreeting;
  const Outcome run = RunAtEveryCut<Socks5Handshake>(answer, Proxy("socks5://proxy:1080"), "mail.example", 587);
  EXPECT_EQ(run.state, State::kDone);
  EXPECT_EQ(run.sent, B({5, 1, 0}) + B({5, 1, 0, 3, 12}) + "mail.example" + B({2, 0x4b}));
  EXPECT_EQ(run.leftover, kGreeting);
}

TEST(Socks5Handshake, WithLoginItSendsNameAndPasswordWhenTheProxyChoosesThem) {
  // A reply that names the bound address by name and by IPv6 address.
  for (const std::string& bound : {B({3, 4}) + "host" + B({0, 25}), B({4}) + std::string(16, '\1') + B({0, 25})}) {
    const std::string answer = B({5, 2}) + B({1, 0}) + B({5, 0, 0}) + bound;
    const Outcome run = RunAtEveryCut<Socks5Handshake>(answer, Proxy("socks5://max:geheim@proxy:1080"), "192.0.2.7", 25);
    EXPECT_EQ(run.state, State::kDone);
    EXPECT_EQ(run.sent, B({5, 2, 0, 2}) + B({1, 3}) + "max" + B({6}) + "geheim" + B({5, 1, 0, 1, 192, 0, 2, 7, 0, 25}));
    EXPECT_EQ(run.leftover, "");
  }
  // A proxy that needs no login is free to choose none.
  const Outcome none = RunAtEveryCut<Socks5Handshake>(B({5, 0}) + B({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}),
                                                  Proxy("socks5://max:geheim@proxy:1080"), "::1", 25);
  EXPECT_EQ(none.state, State::kDone);
  EXPECT_EQ(none.sent, B({5, 2, 0, 2}) + B({5, 1, 0, 4}) + std::string(15, '\0') + B({1, 0, 25}));
}

TEST(Socks5Handshake, EachRefusalHasItsErrorNumber) {
  const auto reply = [](unsigned code) { return B({5, 0}) + B({5, code, 0, 1, 0, 0, 0, 0, 0, 0}); };
  struct Case {
    const char* proxy;
    std::string answer;
    int error;
  };
  const Case cases[] = {
      {"socks5://p:1", reply(1), PROXY_E_TARGET_UNREACHABLE},
      {"socks5://p:1", reply(2), PROXY_E_FORBIDDEN},
      {"socks5://p:1", reply(3), PROXY_E_TARGET_UNREACHABLE},
      {"socks5://p:1", reply(4), PROXY_E_TARGET_UNREACHABLE},
      {"socks5://p:1", reply(5), PROXY_E_TARGET_UNREACHABLE},
      {"socks5://p:1", reply(6), PROXY_E_TARGET_UNREACHABLE},
      {"socks5://p:1", reply(7), PROXY_E_PROTOCOL},
      {"socks5://p:1", reply(8), PROXY_E_PROTOCOL},
      {"socks5://p:1", reply(9), PROXY_E_PROTOCOL},
      {"socks5://p:1", B({5, 0xff}), PROXY_E_FORBIDDEN},        // no acceptable method
      {"socks5://u:p@p:1", B({5, 0xff}), PROXY_E_FORBIDDEN},    //
      {"socks5://u:p@p:1", B({5, 2, 1, 1}), PROXY_E_LOGIN_REFUSED},
      {"socks5://u:p@p:1", B({5, 2, 2, 0}), PROXY_E_PROTOCOL},  // not an answer to the login
      {"socks5://p:1", B({5, 2}), PROXY_E_PROTOCOL},            // a method not offered
      {"socks5://p:1", B({4, 0}), PROXY_E_PROTOCOL},            // SOCKS 4
      {"socks5://p:1", "HTTP/1.1 400 Bad Request\r\n", PROXY_E_PROTOCOL},
      {"socks5://p:1", B({5, 0}) + B({5, 0, 0, 2, 0}), PROXY_E_PROTOCOL},  // an unknown address type
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy + (" " + testing::PrintToString(c.answer)));
    const Outcome run = RunAtEveryCut<Socks5Handshake>(c.answer, Proxy(c.proxy), "mail.example", 25);
    EXPECT_EQ(run.state, State::kFailed);
    EXPECT_EQ(run.error, c.error);
  }
  // Bytes behind a refusal are nobody's.
  const Outcome behind = RunAtEveryCut<Socks5Handshake>(reply(1) + "220 x\r\n", Proxy("socks5://p:1"), "m", 25);
  EXPECT_EQ(behind.leftover, "");
  // The login goes out only when the proxy chose it.
  const Outcome refused = RunCut<Socks5Handshake>(B({5, 0xff}), 2, Proxy("socks5://u:geheim@p:1"), "m", 25);
  EXPECT_EQ(refused.sent.find("geheim"), std::string::npos);
}

TEST(Socks5Handshake, AnAnswerCutShortKeepsItWaiting) {
  const std::string whole = B({5, 0}) + B({5, 0, 0, 3, 4}) + "host" + B({0, 25});
  for (std::size_t size = 0; size < whole.size(); ++size) {
    Socks5Handshake handshake(Proxy("socks5://p:1"), "m", 25);
    EXPECT_EQ(handshake.Feed(whole.substr(0, size)), State::kRunning) << size;
  }
}

TEST(HttpConnectHandshake, AskingForTheServerWithLoginAndHandingOverWhatFollowsTheHead) {
  const std::string answer = "HTTP/1.1 200 Connection established\r\nProxy-Agent: test\r\n\r\n" + kGreeting;
  const Outcome run = RunAtEveryCut<HttpConnectHandshake>(answer, Proxy("http://Aladdin:open%20sesame@proxy:3128"),
                                                      std::string("mail.example"), std::uint16_t{587});
  EXPECT_EQ(run.state, State::kDone);
  EXPECT_EQ(run.sent,
            "CONNECT mail.example:587 HTTP/1.1\r\nHost: mail.example:587\r\n"
            "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n");
  EXPECT_EQ(run.leftover, kGreeting);

  const Outcome v6 = RunAtEveryCut<HttpConnectHandshake>("HTTP/1.0 200\n\n", Proxy("http://proxy:3128"),
                                                     std::string("::1"), std::uint16_t{25});
  EXPECT_EQ(v6.state, State::kDone);
  EXPECT_EQ(v6.sent, "CONNECT [::1]:25 HTTP/1.1\r\nHost: [::1]:25\r\n\r\n");
}

TEST(HttpConnectHandshake, EachStatusHasItsErrorNumberAndTheLoginGivenDecidesThe407) {
  struct Case {
    const char* proxy;
    std::string head;
    int error;
    const char* reason;
  };
  const Case cases[] = {
      {"http://p:1", "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", PROXY_E_LOGIN_REQUIRED,
       "407 Proxy Authentication Required"},
      {"http://u:w@p:1", "HTTP/1.0 407 Proxy Authentication Required\r\n\r\n", PROXY_E_LOGIN_REFUSED,
       "407 Proxy Authentication Required"},
      {"http://p:1", "HTTP/1.1 401 Unauthorized\r\n\r\n", PROXY_E_LOGIN_REQUIRED, "401 Unauthorized"},
      {"http://p:1", "HTTP/1.1 403 Access violation\r\n\r\n", PROXY_E_FORBIDDEN, "403 Access violation"},
      {"http://p:1", "HTTP/1.1 502 Bad Gateway\r\n\r\n", PROXY_E_TARGET_UNREACHABLE, "502 Bad Gateway"},
      {"http://p:1", "HTTP/1.1 504 Gateway Timeout\r\n\r\n", PROXY_E_TARGET_UNREACHABLE, "504 Gateway Timeout"},
      {"http://p:1", "HTTP/1.1 500 Unable to connect\r\n\r\n", PROXY_E_REFUSED, "500 Unable to connect"},
      {"http://p:1", "HTTP/1.1 405\r\n\r\n", PROXY_E_REFUSED, "405"},
      {"http://p:1", "HTTP/1.1 302 Found\x1b[2J\r\n\r\n", PROXY_E_REFUSED, "302 Found?[2J"},
      {"http://p:1", "HTTP/2 200 OK\r\n\r\n", PROXY_E_PROTOCOL, "not an HTTP answer"},
      {"http://p:1", "HTTP/1.1 2x0 OK\r\n\r\n", PROXY_E_PROTOCOL, "not an HTTP answer"},
      {"http://p:1", "HTTP/1.1 2000 OK\r\n\r\n", PROXY_E_PROTOCOL, "not an HTTP answer"},
      {"http://p:1", kGreeting + "\r\n", PROXY_E_PROTOCOL, "not an HTTP answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    HttpConnectHandshake handshake(Proxy(c.proxy), "m", 25);
    // A body behind the head is never read as the server's.
    EXPECT_EQ(handshake.Feed(c.head + "<html>"), State::kFailed);
    EXPECT_EQ(handshake.Error(), c.error);
    EXPECT_EQ(handshake.Reason(), c.reason);
    EXPECT_EQ(handshake.TakeLeftover(), "");
    RunAtEveryCut<HttpConnectHandshake>(c.head, Proxy(c.proxy), std::string("m"), std::uint16_t{25});
  }
}

TEST(HttpConnectHandshake, AHeadWithoutEndIsGivenUpOnAtItsLimit) {
  HttpConnectHandshake handshake(Proxy("http://p:1"), "m", 25);
  EXPECT_EQ(handshake.Feed("HTTP/1.1 200 OK\r\n"), State::kRunning);
  std::string state_after;
  State state = State::kRunning;
  for (std::size_t sent = 0; state == State::kRunning && sent <= 2 * HttpConnectHandshake::kHeadLimit; sent += 100) {
    state = handshake.Feed("X-Filler: " + std::string(88, 'x') + "\r\n");
  }
  EXPECT_EQ(state, State::kFailed);
  EXPECT_EQ(handshake.Error(), PROXY_E_PROTOCOL);
}

}  // namespace
}  // namespace tessiva::platform
