// A discard SMTP server over TLS for measurements (OpenSSL): STARTTLS on
// one port, TLS from the first byte on another. It reads in large blocks,
// answers at once and keeps nothing, like discard_sink, and offers EHLO
// with PIPELINING, SIZE, 8BITMIME and, before TLS on the first port,
// STARTTLS. Every connection has a thread of its own and a receive time-out,
// so a client that stalls holds up nobody and nothing for long. It serves
// until it is killed.
//
// Usage: tls_sink PORT_FILE CERT_CHAIN_PEM KEY_PEM [SESSION_LOG]
// Binds 127.0.0.1 on two free ports and writes "STARTTLS_PORT SMTPS_PORT"
// to PORT_FILE. Each TLS session's protocol and cipher are appended to
// SESSION_LOG, one line each ("starttls TLSv1.3 TLS_AES_128_GCM_SHA256").
#include <sys/socket.h>
#include <sys/time.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <asio.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "discard_protocol.h"

namespace {

using asio::ip::tcp;

constexpr int kReceiveTimeoutSeconds = 60;
constexpr std::size_t kBlock = 1 << 20;

std::mutex log_mutex;
std::FILE* session_log = nullptr;

std::string EhloReply(bool starttls) {
  std::vector<std::string> lines = {"tls sink", "PIPELINING", "SIZE 1000000000", "8BITMIME"};
  if (starttls) lines.emplace_back("STARTTLS");
  std::string reply;
  for (std::size_t i = 0; i < lines.size(); ++i) reply += (i + 1 < lines.size() ? "250-" : "250 ") + lines[i] + "\r\n";
  return reply;
}

// One client's connection: plain until StartTls(), encrypted after.
class Connection {
 public:
  Connection(tcp::socket socket, SSL_CTX* context, const char* kind)
      : socket_(std::move(socket)), context_(context), kind_(kind) {
    socket_.set_option(tcp::no_delay(true));
    timeval timeout{kReceiveTimeoutSeconds, 0};
    setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~Connection() {
    if (ssl_ != nullptr) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
  }

  bool StartTls() {
    ssl_ = SSL_new(context_);
    if (ssl_ == nullptr || SSL_set_fd(ssl_, static_cast<int>(socket_.native_handle())) != 1 || SSL_accept(ssl_) != 1) {
      ERR_print_errors_fp(stderr);
      return false;
    }
    std::lock_guard lock(log_mutex);
    if (session_log != nullptr) {
      std::fprintf(session_log, "%s %s %s\n", kind_, SSL_get_version(ssl_), SSL_get_cipher_name(ssl_));
      std::fflush(session_log);
    }
    return true;
  }

  bool Encrypted() const { return ssl_ != nullptr; }

  // The bytes that came, at most `size`; 0 at the end, on an error or a
  // time-out.
  std::size_t Read(char* block, std::size_t size) {
    if (ssl_ != nullptr) {
      std::size_t n = 0;
      return SSL_read_ex(ssl_, block, size, &n) == 1 ? n : 0;
    }
    std::error_code ec;
    const std::size_t n = socket_.read_some(asio::buffer(block, size), ec);
    return ec ? 0 : n;
  }

  bool Write(std::string_view bytes) {
    if (ssl_ != nullptr) {
      std::size_t n = 0;
      return SSL_write_ex(ssl_, bytes.data(), bytes.size(), &n) == 1 && n == bytes.size();
    }
    std::error_code ec;
    asio::write(socket_, asio::buffer(bytes), ec);
    return !ec;
  }

 private:
  tcp::socket socket_;
  SSL_CTX* context_;
  const char* kind_;
  SSL* ssl_ = nullptr;
};

void Serve(Connection& connection, bool implicit_tls) {
  if (implicit_tls && !connection.StartTls()) return;
  if (!connection.Write("220 tls sink ready\r\n")) return;
  const auto block = std::make_unique<char[]>(kBlock);
  auto protocol = std::make_unique<tessiva::bench::DiscardProtocol>();
  const auto configure = [&] {
    protocol->starttls_offered = !connection.Encrypted();
    protocol->ehlo_reply = EhloReply(protocol->starttls_offered);
  };
  configure();
  std::string replies;
  for (;;) {
    const std::size_t n = connection.Read(block.get(), kBlock);
    if (n == 0) return;
    replies.clear();
    const bool more = protocol->Take({block.get(), n}, replies);
    if (!replies.empty() && !connection.Write(replies)) return;
    if (more) continue;
    if (!protocol->StartTlsAccepted() || !connection.StartTls()) return;
    // A new session: the client says EHLO again and learns anew.
    protocol = std::make_unique<tessiva::bench::DiscardProtocol>();
    configure();
  }
}

void Listen(tcp::acceptor& acceptor, SSL_CTX* context, bool implicit_tls) {
  for (;;) {
    tcp::socket socket(acceptor.get_executor());
    std::error_code ec;
    acceptor.accept(socket, ec);
    if (ec) continue;
    std::thread([socket = std::move(socket), context, implicit_tls]() mutable {
      try {
        Connection connection(std::move(socket), context, implicit_tls ? "smtps" : "starttls");
        Serve(connection, implicit_tls);
      } catch (const std::system_error&) {
        // A client gone in the middle: the others are served all the same.
      }
    }).detach();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s PORT_FILE CERT_CHAIN_PEM KEY_PEM [SESSION_LOG]\n", argv[0]);
    return 2;
  }
  // OpenSSL writes to the socket itself: a client gone must end its own
  // connection, not the server.
  std::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr || SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
      SSL_CTX_use_certificate_chain_file(context, argv[2]) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, argv[3], SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(context) != 1) {
    ERR_print_errors_fp(stderr);
    return 1;
  }
  // AES-128-GCM first, by the server's preference, so that the limit (the
  // cipher alone for the same bytes) is measured with the cipher in use.
  SSL_CTX_set_ciphersuites(context, "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256");
  SSL_CTX_set_cipher_list(context, "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:HIGH:!aNULL:!MD5");
  SSL_CTX_set_options(context, SSL_OP_CIPHER_SERVER_PREFERENCE);
  if (argc == 5 && (session_log = std::fopen(argv[4], "a")) == nullptr) {
    std::perror("session log");
    return 1;
  }

  asio::io_context io;
  tcp::acceptor starttls(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::acceptor smtps(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  // Written whole, then renamed, so that a reader never sees half a line.
  const std::string partial = std::string(argv[1]) + ".partial";
  if (std::FILE* f = std::fopen(partial.c_str(), "w")) {
    std::fprintf(f, "%d %d\n", starttls.local_endpoint().port(), smtps.local_endpoint().port());
    std::fclose(f);
  }
  if (std::rename(partial.c_str(), argv[1]) != 0) {
    std::perror("port file");
    return 1;
  }
  std::thread implicit([&] { Listen(smtps, context, true); });
  Listen(starttls, context, false);
  implicit.join();
}
