// The SOCKS 5 handshake against any answer of a proxy. Whatever the bytes
// and however they are cut, the handshake comes to the same end; it ends
// well only on a whole, well-formed answer, whose bytes plus what is left
// over are the answer; a failure has a proxy error and a reason; and the
// password goes out only to a proxy that chose the login.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_check.h"
#include "proxy_run.h"

namespace {

using tessiva::platform::ProxyAddress;
using tessiva::platform::ProxyHandshake;
using tessiva::platform::Socks5Handshake;
using State = ProxyHandshake::State;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tessiva::fuzz::FuzzInput input(data, size);
  const std::uint8_t flags = input.TakeByte();
  const std::size_t cut = input.TakeByte();
  const std::string answer(input.Rest());

  ProxyAddress proxy;
  proxy.host = "proxy";
  proxy.port = 1080;
  if (flags & 1) {
    proxy.has_credentials = true;
    proxy.user = "max";
    proxy.password = tessiva::platform::SecretString("Pw-9f3c");
  }
  const std::string host = (flags & 2) ? "192.0.2.7" : "mail.example";
  const auto make = [&] { return std::make_unique<Socks5Handshake>(proxy, host, 25); };

  const auto whole = tessiva::fuzz::RunHandshake(make, answer, answer.size() + 1);
  FUZZ_CHECK(tessiva::fuzz::RunHandshake(make, answer, 0) == whole);
  FUZZ_CHECK(tessiva::fuzz::RunHandshake(make, answer, cut) == whole);

  if (whole.state == State::kFailed) {
    FUZZ_CHECK(tessiva::fuzz::IsProxyError(whole.error));
    FUZZ_CHECK(!whole.reason.empty());
  }
  if (whole.state == State::kDone) {
    // The method reply, the login's answer if chosen, then the reply.
    FUZZ_CHECK(answer.size() >= 2 + 7);  // the shortest reply names an empty domain
    FUZZ_CHECK(answer[0] == 5);
    const bool login = answer[1] == 2;
    const std::size_t reply = login ? 4 : 2;
    FUZZ_CHECK(answer[reply] == 5 && answer[reply + 1] == 0);
    FUZZ_CHECK(answer.size() >= reply + 7);
    FUZZ_CHECK(answer.compare(answer.size() - whole.leftover.size(), whole.leftover.size(), whole.leftover) == 0);
  }
  const bool chose_login = answer.size() >= 2 && answer[0] == 5 && answer[1] == 2 && proxy.has_credentials;
  FUZZ_CHECK(chose_login || whole.sent.find("Pw-9f3c") == std::string::npos);
  return 0;
}
