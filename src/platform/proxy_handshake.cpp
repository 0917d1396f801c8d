#include "platform/proxy_handshake.h"

#include <asio/ip/address.hpp>

#include "platform/ascii.h"
#include "platform/crypto.h"
#include "platform/port_text.h"
#include "platform/socket_errors.h"

namespace tessiva::platform {

namespace {

constexpr std::size_t kSocksFieldLimit = 255;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-escapes decoded; false for a broken one.
bool Unescape(std::string_view text, std::string& into) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      into += text[i];
      continue;
    }
    const int high = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
    if (high < 0 || low < 0) return false;
    into += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

void Wipe(std::string& text) {
  WipeSecret(text.data(), text.size());
  text.clear();
}

void Base64(std::string_view in, SecretString& out) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out.Append(kDigits[(v >> shift) & 63]);
  }
  if (const std::size_t rest = in.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out.Append(kDigits[(v >> 18) & 63]);
    out.Append(kDigits[(v >> 12) & 63]);
    out.Append(rest == 2 ? kDigits[(v >> 6) & 63] : '=');
    out.Append('=');
  }
}

std::string Bytes(std::initializer_list<unsigned> values) {
  std::string bytes;
  for (const unsigned v : values) bytes += static_cast<char>(v);
  return bytes;
}

}  // namespace

std::optional<ProxyAddress> ParseProxyAddress(std::string_view text, std::string* reason) {
  const auto refuse = [&](const char* why) -> std::optional<ProxyAddress> {
    if (reason) *reason = why;
    return std::nullopt;
  };
  ProxyAddress proxy;
  const std::size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return refuse("no scheme (socks5:// or http://)");
  const std::string scheme = LowerAscii(std::string(text.substr(0, scheme_end)));
  if (scheme == "socks5" || scheme == "socks5h") {
    proxy.kind = ProxyKind::kSocks5;
  } else if (scheme == "http") {
    proxy.kind = ProxyKind::kHttp;
  } else {
    return refuse("unknown scheme (socks5://, socks5h:// or http://)");
  }
  std::string_view rest = text.substr(scheme_end + 3);
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.find_first_of("/?#") != std::string_view::npos) return refuse("a path after the port");
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
    const std::string_view login = rest.substr(0, at);
    rest = rest.substr(at + 1);
    const std::size_t colon = login.find(':');
    if (colon == std::string_view::npos) return refuse("a user name without a password");
    std::string password;
    if (!Unescape(login.substr(0, colon), proxy.user) || !Unescape(login.substr(colon + 1), password)) {
      Wipe(password);
      return refuse("a broken percent escape in the login");
    }
    proxy.password = SecretString(password);
    Wipe(password);
    proxy.has_credentials = true;
    if (proxy.user.empty()) return refuse("an empty user name");
    if (proxy.kind == ProxyKind::kSocks5 &&
        (proxy.user.size() > kSocksFieldLimit || proxy.password.Size() > kSocksFieldLimit || proxy.password.Empty())) {
      return refuse("a SOCKS user name and password take 1 to 255 bytes each");
    }
  }
  std::string_view port;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
      return refuse("an IPv6 address in brackets, then a port");
    }
    proxy.host = std::string(rest.substr(1, close - 1));
    std::error_code ec;
    asio::ip::make_address_v6(proxy.host, ec);
    if (ec) return refuse("a bad IPv6 address");
    port = rest.substr(close + 2);
  } else {
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return refuse("no port");
    proxy.host = std::string(rest.substr(0, colon));
    if (proxy.host.find(':') != std::string::npos) return refuse("an IPv6 address belongs in brackets");
    port = rest.substr(colon + 1);
  }
  if (proxy.host.empty()) return refuse("no host");
  for (const char c : proxy.host) {
    if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7f) return refuse("a bad host");
  }
  const PortText parsed = ParsePortText(std::string(port));
  if (!parsed.valid || parsed.number == 0) return refuse("a port number from 1 to 65535");
  proxy.port = parsed.number;
  return proxy;
}

// ---- SOCKS 5 ----

Socks5Handshake::Socks5Handshake(const ProxyAddress& proxy, std::string host, std::uint16_t port)
    : user_(proxy.user),
      password_(proxy.password),
      has_credentials_(proxy.has_credentials),
      host_(std::move(host)),
      port_(port) {
  // Without a login only "none" is offered; with one, a proxy that needs
  // none may still choose it.
  output_.Append(has_credentials_ ? Bytes({5, 2, 0, 2}) : Bytes({5, 1, 0}));
}

SecretString Socks5Handshake::TakeOutput() { return std::move(output_); }

ProxyHandshake::State Socks5Handshake::Feed(std::string_view received) {
  if (state_ != State::kRunning) return state_;
  input_.append(received);
  while (state_ == State::kRunning) {
    const std::size_t before = input_.size();
    const Step step = step_;
    Take();
    if (input_.size() == before && step_ == step) break;  // the next answer is not whole yet
  }
  return state_;
}

// Takes one answer from `input_` when it is whole.
ProxyHandshake::State Socks5Handshake::Take() {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(input_[i]); };
  switch (step_) {
    case Step::kMethod: {
      if (input_.size() < 2) return state_;
      if (byte(0) != 5) return Fail(PROXY_E_PROTOCOL, "not a SOCKS 5 proxy");
      const unsigned method = byte(1);
      input_.erase(0, 2);
      if (method == 0xff) {
        return Fail(PROXY_E_FORBIDDEN, has_credentials_ ? "no acceptable method (the login was offered)"
                                                        : "no acceptable method (no login was offered)");
      }
      if (method == 2 && has_credentials_) {
        output_.Append(Bytes({1, static_cast<unsigned>(user_.size())}));
        output_.Append(user_);
        output_.Append(static_cast<char>(password_.Size()));
        output_.Append(password_.View());
        password_.Clear();
        step_ = Step::kLogin;
        return state_;
      }
      if (method != 0) return Fail(PROXY_E_PROTOCOL, "the proxy chose a method that was not offered");
      break;
    }
    case Step::kLogin: {
      if (input_.size() < 2) return state_;
      if (byte(0) != 1) return Fail(PROXY_E_PROTOCOL, "a broken answer to the login");
      const unsigned status = byte(1);
      input_.erase(0, 2);
      if (status != 0) return Fail(PROXY_E_LOGIN_REFUSED, "the proxy refused the user name and password");
      break;
    }
    case Step::kReply: {
      if (input_.size() < 5) return state_;
      if (byte(0) != 5 || byte(2) != 0) return Fail(PROXY_E_PROTOCOL, "a broken SOCKS reply");
      std::size_t length = 0;  // of the whole reply: 4 bytes, the address, the port
      switch (byte(3)) {
        case 1: length = 4 + 6; break;
        case 4: length = 16 + 6; break;
        case 3: length = 1 + byte(4) + 6; break;
        default: return Fail(PROXY_E_PROTOCOL, "a SOCKS reply with an unknown address type");
      }
      if (input_.size() < length) return state_;
      const unsigned reply = byte(1);
      if (reply == 0) leftover_ = input_.substr(length);  // the tunnel's
      input_.clear();
      switch (reply) {
        case 0: return state_ = State::kDone;
        case 1: return Fail(PROXY_E_TARGET_UNREACHABLE, "general SOCKS server failure");
        case 2: return Fail(PROXY_E_FORBIDDEN, "connection not allowed by the proxy's rules");
        case 3: return Fail(PROXY_E_TARGET_UNREACHABLE, "network unreachable");
        case 4: return Fail(PROXY_E_TARGET_UNREACHABLE, "host unreachable");
        case 5: return Fail(PROXY_E_TARGET_UNREACHABLE, "connection refused by the server");
        case 6: return Fail(PROXY_E_TARGET_UNREACHABLE, "TTL expired");
        case 7: return Fail(PROXY_E_PROTOCOL, "command not supported by the proxy");
        case 8: return Fail(PROXY_E_PROTOCOL, "address type not supported by the proxy");
        default: return Fail(PROXY_E_PROTOCOL, "an unknown SOCKS reply " + std::to_string(reply));
      }
    }
  }
  // The connection request: an address as such, a name for the proxy to resolve.
  std::error_code not_address;
  const asio::ip::address address = asio::ip::make_address(host_, not_address);
  std::string request = Bytes({5, 1, 0});
  if (!not_address && address.is_v4()) {
    request += '\x01';
    for (const unsigned char b : address.to_v4().to_bytes()) request += static_cast<char>(b);
  } else if (!not_address) {
    request += '\x04';
    for (const unsigned char b : address.to_v6().to_bytes()) request += static_cast<char>(b);
  } else {
    if (host_.empty() || host_.size() > kSocksFieldLimit) return Fail(PROXY_E_PROTOCOL, "a server name too long for SOCKS");
    request += '\x03';
    request += static_cast<char>(host_.size());
    request += host_;
  }
  request += static_cast<char>(port_ >> 8);
  request += static_cast<char>(port_ & 0xff);
  output_.Append(request);
  step_ = Step::kReply;
  return state_;
}

// ---- HTTP CONNECT ----

HttpConnectHandshake::HttpConnectHandshake(const ProxyAddress& proxy, const std::string& host, std::uint16_t port)
    : has_credentials_(proxy.has_credentials) {
  const bool v6 = host.find(':') != std::string::npos;
  const std::string authority = (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
  output_.Append("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n");
  if (has_credentials_) {
    SecretString login(proxy.user);
    login.Append(':');
    login.Append(proxy.password.View());
    output_.Append("Proxy-Authorization: Basic ");
    Base64(login.View(), output_);
    output_.Append("\r\n");
  }
  output_.Append("\r\n");
}

SecretString HttpConnectHandshake::TakeOutput() { return std::move(output_); }

ProxyHandshake::State HttpConnectHandshake::Feed(std::string_view received) {
  if (state_ != State::kRunning) return state_;
  const std::size_t searched = input_.size() < 3 ? 0 : input_.size() - 3;
  input_.append(received);
  // The head ends with an empty line; bare line feeds are taken as well.
  std::size_t end = std::string::npos;
  std::size_t end_size = 0;
  for (std::size_t i = searched; i < input_.size(); ++i) {
    if (input_[i] != '\n') continue;
    if (i + 1 < input_.size() && input_[i + 1] == '\n') {
      end = i, end_size = 2;
      break;
    }
    if (i + 2 < input_.size() && input_[i + 1] == '\r' && input_[i + 2] == '\n') {
      end = i, end_size = 3;
      break;
    }
  }
  if (end == std::string::npos) {
    if (input_.size() > kHeadLimit) return Fail(PROXY_E_PROTOCOL, "the proxy's answer has no end");
    return state_;
  }
  if (end + end_size > kHeadLimit) return Fail(PROXY_E_PROTOCOL, "the proxy's answer has no end");
  leftover_ = input_.substr(end + end_size);
  std::string line = input_.substr(0, input_.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  input_.clear();
  // "HTTP/1.x SSS reason"
  if (line.size() < 12 || line.compare(0, 7, "HTTP/1.") != 0 || line[8] != ' ' ||
      (line.size() > 12 && line[12] != ' ')) {
    leftover_.clear();
    return Fail(PROXY_E_PROTOCOL, "not an HTTP answer");
  }
  int status = 0;
  for (std::size_t i = 9; i < 12; ++i) {
    if (line[i] < '0' || line[i] > '9') {
      leftover_.clear();
      return Fail(PROXY_E_PROTOCOL, "not an HTTP answer");
    }
    status = status * 10 + (line[i] - '0');
  }
  if (status >= 200 && status < 300) return state_ = State::kDone;
  leftover_.clear();
  std::string said;
  for (const char c : line.substr(9)) said += static_cast<unsigned char>(c) < ' ' || c == '\x7f' ? '?' : c;
  switch (status) {
    case 401:
    case 407:
      return Fail(has_credentials_ ? PROXY_E_LOGIN_REFUSED : PROXY_E_LOGIN_REQUIRED, said);
    case 403: return Fail(PROXY_E_FORBIDDEN, said);
    case 502:
    case 504: return Fail(PROXY_E_TARGET_UNREACHABLE, said);
    default: return Fail(PROXY_E_REFUSED, said);
  }
}

}  // namespace tessiva::platform
