// The TLS transport over an in-memory pair of transports: against canned
// peers on every platform, and on Linux against an OpenSSL server session
// on memory buffers, with the certificates made for the test run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <asio.hpp>

#include "platform/socket_errors.h"
#include "platform/transport.h"
#include "support/tls_fixture.h"

#ifndef _WIN32
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unistd.h>
#endif

namespace tessiva::platform {
namespace {

// One end of an in-memory byte stream; what one end writes the other
// reads. Completions run on the context, never inside the call.
class MemoryEnd : public Transport, public std::enable_shared_from_this<MemoryEnd> {
 public:
  explicit MemoryEnd(asio::io_context& context) : context_(context) {}

  // The ends know each other by weak pointers, so they form no cycle. Once one end is gone, writes
  // on the other complete with broken_pipe.
  static std::pair<std::shared_ptr<MemoryEnd>, std::shared_ptr<MemoryEnd>> Pair(asio::io_context& context) {
    auto a = std::make_shared<MemoryEnd>(context);
    auto b = std::make_shared<MemoryEnd>(context);
    a->peer_ = b;
    b->peer_ = a;
    return {a, b};
  }

  // Keeps one read at a time: the buffer and handler are stored, and Deliver completes them at
  // once if bytes or an end are already waiting. A second read started before the first completes
  // would replace it. The caller's buffer has to stay valid until then.
  void AsyncReadSome(asio::mutable_buffer into, IoDone done) override {
    if (closed_) {
      asio::post(context_, [done = std::move(done)] { done(asio::error::bad_descriptor, 0); });
      return;
    }
    read_into_ = into;
    read_done_ = std::move(done);
    Deliver();
  }

  // Hands a copy of the data to the peer during the call and posts only the completion. A write
  // goes through whole or, when either end is closed, the peer is gone or this end has finished
  // sending, fails with 0 bytes.
  void AsyncWrite(asio::const_buffer data, IoDone done) override {
    // Counts each call, failed ones too; tests use it to see how many writes a TLS operation makes
    // below.
    ++writes;
    auto peer = peer_.lock();
    const bool broken = closed_ || sent_end_ || !peer || peer->closed_;
    if (!broken) peer->Arrive(std::string(static_cast<const char*>(data.data()), data.size()));
    asio::post(context_, [done = std::move(done), broken, size = data.size()] {
      done(broken ? std::error_code(asio::error::broken_pipe) : std::error_code(), broken ? 0 : size);
    });
  }

  // Ends one direction only: the peer reads eof after the bytes already sent, while this end can
  // still read.
  void AsyncShutdownSend(Done done) override {
    sent_end_ = true;
    if (auto peer = peer_.lock()) peer->End(asio::error::eof);
    asio::post(context_, [done = std::move(done)] { done({}); });
  }

  void Close(bool reset) override {
    closed_ = true;
    closed_with_reset = reset;
    // The peer learns of the close before this call returns, without running the context. Only its
    // read handler has to wait for that.
    if (auto peer = peer_.lock()) peer->End(reset ? std::error_code(asio::error::connection_reset) : std::error_code(asio::error::eof));
    Cancel();
  }

  // Completes the waiting read, if there is one, with operation_aborted. Taking the handler out
  // with exchange means it runs once, and bytes that arrive later stay in arrived_ for the next
  // read. The end itself stays open.
  void Cancel() override {
    if (!read_done_) return;
    asio::post(context_, [done = std::exchange(read_done_, nullptr)] { done(asio::error::operation_aborted, 0); });
  }

  asio::any_io_executor GetExecutor() override { return context_.get_executor(); }

  bool Closed() const { return closed_; }
  bool Reading() const { return static_cast<bool>(read_done_); }
  // An error code converts to true when it is not zero, so a default end_ means that the stream
  // still goes on. End must therefore be given a real error, as its callers do with eof and
  // connection_reset.
  bool EndArrived() const { return static_cast<bool>(end_); }

  int writes = 0;
  bool closed_with_reset = false;

 private:
  void Arrive(std::string bytes) {
    arrived_ += bytes;
    Deliver();
  }

  void End(std::error_code ec) {
    // The first end wins: after AsyncShutdownSend the peer still reads eof, even if a Close with
    // reset follows.
    if (!end_) end_ = ec;
    Deliver();
  }

  // Completes the waiting read as soon as there is something to give it; called whenever a read,
  // bytes or an end comes in, so their order does not matter. Bytes go before the end: with 10
  // bytes waiting and a buffer of 4, reads return 4, 4 and 2, and only the next one gets the end
  // with 0 bytes.
  void Deliver() {
    if (!read_done_ || (arrived_.empty() && !end_)) return;
    const std::size_t n = std::min(arrived_.size(), read_into_.size());
    std::memcpy(read_into_.data(), arrived_.data(), n);
    arrived_.erase(0, n);
    const std::error_code ec = n > 0 ? std::error_code() : end_;
    // The bytes are already in the caller's buffer; posting the handler keeps it from running
    // inside the call that brought them.
    asio::post(context_, [done = std::exchange(read_done_, nullptr), ec, n] { done(ec, n); });
  }

  asio::io_context& context_;
  std::weak_ptr<MemoryEnd> peer_;
  std::string arrived_;
  std::error_code end_;
  asio::mutable_buffer read_into_;
  Transport::IoDone read_done_;
  bool closed_ = false;
  bool sent_end_ = false;
};

class TlsOverMemoryTest : public ::testing::Test {
 protected:
  TlsOverMemoryTest() {
    std::tie(client_end, server_end) = MemoryEnd::Pair(context);
  }

  // Runs the context until `done` holds or nothing is left to run.
  bool RunUntil(const std::function<bool()>& done) {
    context.restart();  // a run that found nothing to do stopped it
    // The condition is tested before each handler, so the run stops right after the one that
    // fulfils it. What is still queued waits for the next call. The 10 seconds limit the wait for
    // a single handler, not the whole run.
    while (!done()) {
      if (context.run_one_for(std::chrono::seconds(10)) == 0) return done();
    }
    return true;
  }

  // Turns the asynchronous handshake into a plain call. If it never completes, result stays at
  // success, but the EXPECT has failed the test by then.
  std::error_code Handshake(TlsTransport& tls) {
    bool finished = false;
    std::error_code result;
    tls.AsyncHandshake([&](const std::error_code& ec) {
      finished = true;
      result = ec;
    });
    EXPECT_TRUE(RunUntil([&] { return finished; }));
    return result;
  }

  // Reads from the TLS transport until `size` bytes came or it ended.
  std::error_code ReadAll(TlsTransport& tls, std::string& into, std::size_t size) {
    std::error_code end;
    char buffer[4096];
    bool reading = false;
    std::function<void()> next = [&] {
      reading = true;
      tls.AsyncReadSome(asio::buffer(buffer), [&](const std::error_code& ec, std::size_t n) {
        // Set back to true by next() when the chain goes on, so RunUntil, which looks only between
        // handlers, sees false just at the end of the chain.
        reading = false;
        into.append(buffer, n);
        if (ec) {
          end = ec;
        } else if (into.size() < size) {
          next();
        }
      });
    };
    next();
    RunUntil([&] { return !reading; });
    return end;
  }

  asio::io_context context;
  std::shared_ptr<MemoryEnd> client_end;
  std::shared_ptr<MemoryEnd> server_end;
};

// A peer that reads the client's first bytes, then does as told.
void AnswerFirstBytes(MemoryEnd& server, std::function<void()> then) {
  // Static because the read completes after this function has returned. The content is never
  // looked at, so all calls can share it.
  static char sink[65536];
  server.AsyncReadSome(asio::buffer(sink), [then = std::move(then)](const std::error_code&, std::size_t) { then(); });
}

TEST_F(TlsOverMemoryTest, APeerThatClosesAtTheHelloEndsTheHandshakeAsAReset) {
  // The settings are, in order, the server name, the CA file, Verify and ContinueUnverified. With
  // checking off and no CA file, the test runs without the generated certificates.
  auto tls = MakeTlsTransport(client_end, TlsSettings{"localhost", "", false, false});
  AnswerFirstBytes(*server_end, [this] { server_end->Close(false); });
  // The lower transport reports a plain eof here. In the middle of a handshake this must not pass
  // for an orderly end, so the TLS transport turns it into connection_reset.
  EXPECT_EQ(Handshake(*tls), std::error_code(asio::error::connection_reset));
  EXPECT_EQ(tls->Info().Reason, "connection closed during the TLS handshake");
  EXPECT_GE(client_end->writes, 1);  // the hello went out over the lower transport
}

// Sends `reply` to the client's first bytes, then closes.
void ReplyAndClose(MemoryEnd& server, std::string reply) {
  // Shared with both handlers, so the reply lives until the write has completed. The server end is
  // captured by reference and must outlive the run; the fixture holds it.
  auto bytes = std::make_shared<std::string>(std::move(reply));
  AnswerFirstBytes(server, [&server, bytes] {
    // Closes only once the write has completed, since a closed end refuses writes. The client
    // reads the whole reply before it sees the end.
    server.AsyncWrite(asio::buffer(*bytes), [&server, bytes](const std::error_code&, std::size_t) { server.Close(false); });
  });
}

TEST_F(TlsOverMemoryTest, APeerThatRefusesWithAnAlertFailsTheHandshake) {
  auto tls = MakeTlsTransport(client_end, TlsSettings{"localhost", "", false, false});
  // The length is given because the fourth byte is zero; without it the string would stop after
  // three bytes.
  ReplyAndClose(*server_end, std::string("\x15\x03\x03\x00\x02\x02\x28", 7));  // fatal: handshake failure
  const std::error_code ec = Handshake(*tls);
  EXPECT_EQ(ToSocketError(ec), TLS_E_HANDSHAKE) << ec.message() << ": " << tls->Info().Reason;
  EXPECT_FALSE(tls->Info().Reason.empty());
}

TEST_F(TlsOverMemoryTest, AMissingCaFileFailsBeforeAnythingIsSent) {
  auto tls = MakeTlsTransport(client_end, TlsSettings{"localhost", "/nonexistent/ca.pem", true, false});
  // The error still arrives through the handshake's handler, although nothing has been written to
  // the lower transport.
  EXPECT_EQ(ToSocketError(Handshake(*tls)), TLS_E_CAFILE_MISSING);
  EXPECT_EQ(client_end->writes, 0);
}

TEST_F(TlsOverMemoryTest, CloseAndCancelAreTheLowerTransports) {
  auto tls = MakeTlsTransport(client_end, TlsSettings{"localhost", "", false, false});
  bool finished = false;
  std::error_code result;
  tls->AsyncHandshake([&](const std::error_code& ec) {
    finished = true;
    result = ec;
  });
  ASSERT_TRUE(RunUntil([&] { return client_end->Reading(); }));  // the hello is out; the handshake reads
  // Cancel reaches the read waiting in the lower transport, and the handshake ends with that
  // read's error. The connection stays open; only Close ends it, and it passes the reset flag
  // down.
  tls->Cancel();
  ASSERT_TRUE(RunUntil([&] { return finished; }));
  EXPECT_EQ(result, std::error_code(asio::error::operation_aborted));
  EXPECT_FALSE(client_end->Closed());
  tls->Close(true);
  EXPECT_TRUE(client_end->Closed());
  EXPECT_TRUE(client_end->closed_with_reset);
  EXPECT_TRUE(server_end->EndArrived());
}

#ifndef _WIN32

// A TLS server session on OpenSSL over the other end: the handshake, then
// it keeps what it reads, sends what it is given, and answers the close
// alert with its own and the end of the stream.
class OpenSslServer {
 public:
  // OpenSSL works on two memory buffers here and never touches the transport: Read puts arriving
  // bytes into one, Step lets the session work on them, and Flush sends what it left in the other.
  // The handlers hold a bare this, so the context must not be run once the server is destroyed.
  OpenSslServer(std::shared_ptr<MemoryEnd> end, const std::string& certificate)
      : end_(std::move(end)), context_(SSL_CTX_new(TLS_server_method())) {
    const auto& files = test::TestCertificates::Get();
    if (SSL_CTX_use_certificate_chain_file(context_, files.Local(certificate).c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_, files.Local("server.key").c_str(), SSL_FILETYPE_PEM) != 1) {
      ADD_FAILURE() << "the server's certificate or key does not load";
    }
    ssl_ = SSL_new(context_);
    // The session takes over both buffers, the first for input and the second for output, and
    // SSL_free releases them with it.
    SSL_set_bio(ssl_, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
    SSL_set_accept_state(ssl_);
    Read();
  }
  ~OpenSslServer() {
    SSL_free(ssl_);
    SSL_CTX_free(context_);
  }

  // Needs a finished handshake. SSL_write only places the records in the output buffer; Flush
  // sends them.
  void Send(const std::string& text) {
    SSL_write(ssl_, text.data(), static_cast<int>(text.size()));
    Flush();
  }

  std::string received;
  bool handshake_done = false;
  bool failed = false;
  bool close_alert_received = false;

 private:
  // Keeps one read going at a time and starts the next after Step, when buffer_ has been copied
  // and can be filled again. An error, the end of the stream included, stops the loop.
  void Read() {
    end_->AsyncReadSome(asio::buffer(buffer_), [this](const std::error_code& ec, std::size_t n) {
      if (ec) return;
      BIO_write(SSL_get_rbio(ssl_), buffer_, static_cast<int>(n));
      Step();
      Read();
    });
  }

  // Works on whatever has arrived so far, whether part of a message or several at once.
  void Step() {
    if (!handshake_done && !failed) {
      const int result = SSL_do_handshake(ssl_);
      if (result == 1) {
        handshake_done = true;
      } else if (SSL_get_error(ssl_, result) != SSL_ERROR_WANT_READ) {
        failed = true;
      }
    }
    // Not an else branch: the bytes that finish the handshake may already be followed by the
    // client's first data.
    if (handshake_done) {
      char plain[16384];
      int n;
      while ((n = SSL_read(ssl_, plain, sizeof plain)) > 0) received.append(plain, static_cast<std::size_t>(n));
      // Zero return means that the client's close alert was read. SSL_get_error has to follow the
      // SSL_read that gave n directly, and the flag lets the answer go out only once.
      if (SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN && !close_alert_received) {
        close_alert_received = true;
        SSL_shutdown(ssl_);
        // The answering alert has to go out before the send direction ends, because MemoryEnd
        // refuses writes after that.
        Flush();
        end_->AsyncShutdownSend([](const std::error_code&) {});
        return;
      }
    }
    Flush();
    // OpenSSL keeps its error queue per thread, and SSL_get_error looks into it. An entry left
    // behind here could make a later call on this thread look failed.
    ERR_clear_error();
  }

  // Sends all the output gathered so far as one write, or nothing if there is none.
  void Flush() {
    char* data = nullptr;
    const long size = BIO_get_mem_data(SSL_get_wbio(ssl_), &data);
    if (size <= 0) return;
    // The pointer leads into the BIO's own memory, so the data is copied before the reset below.
    // The write's handler keeps the copy alive.
    auto bytes = std::make_shared<std::string>(data, static_cast<std::size_t>(size));
    (void)BIO_reset(SSL_get_wbio(ssl_));
    end_->AsyncWrite(asio::buffer(*bytes), [bytes](const std::error_code&, std::size_t) {});
  }

  std::shared_ptr<MemoryEnd> end_;
  SSL_CTX* context_;
  SSL* ssl_ = nullptr;
  char buffer_[65536];
};

// Schannel under Wine waits for the rest of what it takes for a record,
// and then reads the end of the stream: this one is OpenSSL's alone.
TEST_F(TlsOverMemoryTest, APeerThatAnswersInPlainTextFailsTheHandshake) {
  auto tls = MakeTlsTransport(client_end, TlsSettings{"localhost", "", false, false});
  ReplyAndClose(*server_end, "220 mail.example.org ESMTP not TLS at all, sorry about that\r\n");
  const std::error_code ec = Handshake(*tls);
  EXPECT_EQ(ToSocketError(ec), TLS_E_HANDSHAKE) << ec.message() << ": " << tls->Info().Reason;
  EXPECT_EQ(tls->Info().Reason, "wrong version number");
}

TlsSettings Trusting(std::string name = "localhost") {
  TlsSettings tls;
  tls.ServerName = std::move(name);
  tls.CaFile = test::TestCertificates::Get().CaFile();
  return tls;
}

TEST_F(TlsOverMemoryTest, ASessionAgreesCarriesBothWaysAndEndsInOrder) {
  TESSIVA_SKIP_WITHOUT_TLS_FIXTURES();
  OpenSslServer server(server_end, "localhost.pem");
  auto tls = MakeTlsTransport(client_end, Trusting());
  ASSERT_EQ(Handshake(*tls), std::error_code()) << tls->Info().Reason;
  EXPECT_TRUE(tls->Info().Verified);
  EXPECT_EQ(tls->Info().SubjectCN, "localhost");
  EXPECT_EQ(tls->Info().Protocol, "TLS 1.3");
  // In TLS 1.3 the client is done once it has sent its last handshake message, so the server still
  // has to run to read it.
  ASSERT_TRUE(RunUntil([&] { return server.handshake_done; }));

  // A large write goes to the lower transport as one write of its records.
  std::string data(3 * 1024 * 1024 + 17, '\0');
  // The second term shifts the pattern from one 4096-byte block to the next: block 0 starts with
  // 0, block 1 with 1. Blocks that were swapped would otherwise look the same, since i * 7 repeats
  // every 256 bytes.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
  const int writes_before = client_end->writes;
  bool written = false;
  tls->AsyncWrite(asio::buffer(data), [&](const std::error_code& ec, std::size_t n) {
    EXPECT_FALSE(ec);
    EXPECT_EQ(n, data.size());
    written = true;
  });
  // The write completes before the server has read everything, so both are waited for.
  ASSERT_TRUE(RunUntil([&] { return written && server.received.size() == data.size(); }));
  // A TLS record carries at most 16384 bytes, so these 3145745 bytes need at least 193 records,
  // all handed down together. The difference is taken because the handshake made writes of its
  // own.
  EXPECT_EQ(client_end->writes - writes_before, 1);
  EXPECT_TRUE(server.received == data);

  server.Send("250 OK\r\n");
  std::string reply;
  // By default an OpenSSL server also sends session tickets after a TLS 1.3 handshake. They come
  // ahead of the reply in the stream and must not show up as data.
  EXPECT_EQ(ReadAll(*tls, reply, 8), std::error_code());
  EXPECT_EQ(reply, "250 OK\r\n");

  // Our close alert, the server's answer, then the end of its stream.
  bool shut = false;
  tls->AsyncShutdownSend([&](const std::error_code& ec) {
    EXPECT_FALSE(ec);
    shut = true;
  });
  ASSERT_TRUE(RunUntil([&] { return shut && server.close_alert_received; }));
  std::string rest;
  // After an orderly close the reader gets a plain eof, unlike the reset reported when the stream
  // ends during the handshake.
  EXPECT_EQ(ReadAll(*tls, rest, 1), std::error_code(asio::error::eof));
  EXPECT_EQ(rest, "");
}

TEST_F(TlsOverMemoryTest, CertificateDecisions) {
  TESSIVA_SKIP_WITHOUT_TLS_FIXTURES();
  struct Case {
    std::string certificate;
    std::string name;
    CertificateProblem problem;
  };
  const Case cases[] = {
      {"other-name.pem", "localhost", CertificateProblem::kNameMismatch},
      {"localhost.pem", "127.0.0.1", CertificateProblem::kNone},  // the address among its names
      {"localhost.pem", "127.0.0.2", CertificateProblem::kNameMismatch},
      {"expired.pem", "localhost", CertificateProblem::kExpired},
      {"self-signed.pem", "localhost", CertificateProblem::kSelfSigned},
      {"unrelated-leaf.pem", "localhost", CertificateProblem::kUnknownIssuer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.certificate + " for " + c.name);
    // Going on despite a problem changes only the result of the handshake; Problem and Verified
    // must be the same in both rounds.
    for (const bool go_on : {false, true}) {
      // Each round has its own context and pair, so no handler or byte from an earlier one can
      // reach it. The context comes first and so outlives what is built on it.
      asio::io_context run;
      auto [client, server_side] = MemoryEnd::Pair(run);
      OpenSslServer server(server_side, c.certificate);
      TlsSettings settings = Trusting(c.name);
      settings.ContinueUnverified = go_on;
      auto tls = MakeTlsTransport(client, settings);
      bool finished = false;
      std::error_code result;
      tls->AsyncHandshake([&](const std::error_code& ec) {
        finished = true;
        result = ec;
      });
      // Does the work of RunUntil, which runs only the fixture's context.
      while (!finished && run.run_one_for(std::chrono::seconds(10)) > 0) {
      }
      ASSERT_TRUE(finished);
      EXPECT_EQ(tls->Info().Problem, c.problem);
      EXPECT_EQ(tls->Info().Verified, c.problem == CertificateProblem::kNone);
      if (c.problem == CertificateProblem::kNone || go_on) {
        EXPECT_EQ(result, std::error_code()) << tls->Info().Reason;
        EXPECT_FALSE(tls->Info().Protocol.empty());
      } else {
        EXPECT_EQ(ToSocketError(result), TLS_E_UNTRUSTED);
        EXPECT_FALSE(tls->Info().Reason.empty());
      }
    }
  }
}

// The system's trust comes from OpenSSL's hashed certificate directory
// (SSL_CERT_DIR where set): a CA found there under its subject's hash is
// trusted with no CA file given; without it the same chain is unknown.
TEST_F(TlsOverMemoryTest, TheSystemsHashedCertificateDirectoryIsTrusted) {
  TESSIVA_SKIP_WITHOUT_TLS_FIXTURES();
  const std::string ca_file = test::TestCertificates::Get().CaFile();
  // Owned by smart pointers because a failed ASSERT returns from the test at once.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(ca_file.c_str(), "r"), BIO_free);
  ASSERT_NE(bio, nullptr);
  std::unique_ptr<X509, decltype(&X509_free)> ca(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
  ASSERT_NE(ca, nullptr);
  char hash[16];
  // OpenSSL looks a CA up by file name: eight hex digits of the subject's hash, then a dot and a
  // counter that starts at 0. A hash of 0x1a2b3c gives "001a2b3c.0".
  std::snprintf(hash, sizeof hash, "%08lx.0", X509_subject_name_hash(ca.get()));

  // The process number keeps test runs going on at the same time apart.
  const auto dir = std::filesystem::temp_directory_path() / ("tessiva-certs-" + std::to_string(::getpid()));
  const auto empty = dir / "empty";
  // Creates the parent directory as well, into which the CA is copied next.
  std::filesystem::create_directories(empty);
  std::filesystem::copy_file(ca_file, dir / hash, std::filesystem::copy_options::overwrite_existing);
  const char* old_file = std::getenv("SSL_CERT_FILE");
  const char* old_dir = std::getenv("SSL_CERT_DIR");
  // Copied because changing the environment may invalidate what getenv returned. From here on the
  // old pointers only tell whether a variable was set at all.
  const std::string saved_file = old_file ? old_file : "", saved_dir = old_dir ? old_dir : "";
  ::unsetenv("SSL_CERT_FILE");

  for (const bool listed : {true, false}) {
    SCOPED_TRACE(listed ? "CA in the directory" : "empty directory");
    ::setenv("SSL_CERT_DIR", (listed ? dir : empty).c_str(), 1);
    asio::io_context run;
    auto [client, server_side] = MemoryEnd::Pair(run);
    OpenSslServer server(server_side, "localhost.pem");
    TlsSettings settings;
    settings.ServerName = "localhost";
    // Made anew in each round, after SSL_CERT_DIR has been set for it, and without a CA file, so
    // the directory alone decides.
    auto tls = MakeTlsTransport(client, settings);
    bool finished = false;
    // The error is ignored because the second round is meant to fail; the verdict is read from
    // Info.
    tls->AsyncHandshake([&](const std::error_code&) { finished = true; });
    while (!finished && run.run_one_for(std::chrono::seconds(10)) > 0) {
    }
    ASSERT_TRUE(finished);
    EXPECT_EQ(tls->Info().Verified, listed) << tls->Info().Reason;
    EXPECT_EQ(tls->Info().Problem, listed ? CertificateProblem::kNone : CertificateProblem::kUnknownIssuer);
  }

  // The environment belongs to the whole process, so later tests would see the change. A variable
  // that was not set before is removed again, not set to an empty value.
  if (old_file) ::setenv("SSL_CERT_FILE", saved_file.c_str(), 1);
  if (old_dir) {
    ::setenv("SSL_CERT_DIR", saved_dir.c_str(), 1);
  } else {
    ::unsetenv("SSL_CERT_DIR");
  }
  std::filesystem::remove_all(dir);
}

#endif  // _WIN32

}  // namespace
}  // namespace tessiva::platform
