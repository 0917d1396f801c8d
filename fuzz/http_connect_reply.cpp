// The HTTP CONNECT handshake against any answer of a proxy. However the
// bytes are cut, it comes to the same end; it ends well only on a status
// line "HTTP/1.x 2xx", with what follows the head left over as the
// tunnel's; a failure has a proxy error and a reason free of control
// characters; a head never grows past its limit; the request is sent
// whole before anything is read.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_check.h"
#include "proxy_run.h"

namespace {

using tessiva::platform::HttpConnectHandshake;
using tessiva::platform::ProxyAddress;
using tessiva::platform::ProxyHandshake;
using State = ProxyHandshake::State;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tessiva::fuzz::FuzzInput input(data, size);
  const std::uint8_t flags = input.TakeByte();
  const std::size_t cut = input.TakeByte() * 64 + input.TakeByte();
  const std::string answer(input.Rest());

  ProxyAddress proxy;
  proxy.kind = tessiva::platform::ProxyKind::kHttp;
  proxy.host = "proxy";
  proxy.port = 3128;
  if (flags & 1) {
    proxy.has_credentials = true;
    proxy.user = "max";
    proxy.password = tessiva::platform::SecretString("Pw-9f3c");
  }
  const auto make = [&] { return std::make_unique<HttpConnectHandshake>(proxy, "mail.example", 25); };

  const auto whole = tessiva::fuzz::RunHandshake(make, answer, answer.size() + 1);
  FUZZ_CHECK(tessiva::fuzz::RunHandshake(make, answer, 0) == whole);
  FUZZ_CHECK(tessiva::fuzz::RunHandshake(make, answer, cut) == whole);

  FUZZ_CHECK(whole.sent.rfind("CONNECT mail.example:25 HTTP/1.1\r\n", 0) == 0);
  FUZZ_CHECK(whole.sent.size() >= 4 && whole.sent.compare(whole.sent.size() - 4, 4, "\r\n\r\n") == 0);
  FUZZ_CHECK(((flags & 1) != 0) == (whole.sent.find("Proxy-Authorization: Basic bWF4OlB3LTlmM2M=\r\n") !=
                                    std::string::npos));
  if (whole.state == State::kDone) {
    FUZZ_CHECK(answer.rfind("HTTP/1.", 0) == 0 && answer.size() > 9 && answer[9] == '2');
    const std::size_t head = answer.size() - whole.leftover.size();
    FUZZ_CHECK(head <= HttpConnectHandshake::kHeadLimit);
    FUZZ_CHECK(answer.compare(head, std::string::npos, whole.leftover) == 0);
    FUZZ_CHECK(head >= 2 && answer[head - 1] == '\n' && (answer[head - 2] == '\n' || answer[head - 2] == '\r'));
  } else {
    FUZZ_CHECK(whole.leftover.empty());
  }
  if (whole.state == State::kFailed) {
    FUZZ_CHECK(tessiva::fuzz::IsProxyError(whole.error));
    FUZZ_CHECK(!whole.reason.empty());
    for (const char c : whole.reason) FUZZ_CHECK(static_cast<unsigned char>(c) >= ' ' && c != '\x7f');
  }
  if (whole.state == State::kRunning) FUZZ_CHECK(answer.size() <= HttpConnectHandshake::kHeadLimit);
  return 0;
}
