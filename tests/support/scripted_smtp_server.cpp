#include "support/scripted_smtp_server.h"

#include <gtest/gtest.h>

#include <asio.hpp>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>
#include <system_error>

#ifndef _WIN32
#include <openssl/ssl.h>

#include <asio/ssl.hpp>

#include "support/tls_fixture.h"
#endif

namespace tessiva::test {

namespace {

using asio::ip::tcp;
using asio::use_awaitable;

// Turns the bytes of a data phase into a message: lines up to the line
// ".", dot-stuffing removed. Fed block by block, it keeps only the line
// that a block boundary cuts.
class MessageCollector {
 public:
  explicit MessageCollector(Keep keep) : keep_bytes_(keep == Keep::kBytes) {}

  bool Complete() const { return complete_; }
  // Bytes taken so far, the "." line's included.
  std::size_t Taken() const { return taken_; }

  // Takes bytes up to and including the line "."; returns how many it took
  // (all of them unless the message ended inside).
  std::size_t Feed(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size() && !complete_) {
      const void* lf = std::memchr(bytes.data() + pos, '\n', bytes.size() - pos);
      if (lf == nullptr) {
        cut_line_.append(bytes.substr(pos));
        taken_ += bytes.size() - pos;
        return bytes.size();
      }
      const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(lf) - bytes.data()) + 1;
      std::string_view line = bytes.substr(pos, end - pos);
      taken_ += end - pos;
      pos = end;
      if (cut_line_.empty()) {
        TakeLine(line);
      } else {
        cut_line_.append(line);
        TakeLine(cut_line_);
        cut_line_.clear();
      }
    }
    return pos;
  }

  ReceivedMessage Take() { return std::move(message_); }

 private:
  void TakeLine(std::string_view line) {
    if (line == ".\r\n") {
      complete_ = true;
      return;
    }
    std::string_view text = line.starts_with('.') ? line.substr(1) : line;
    message_.raw_size += line.size();
    message_.text_size += text.size();
    ++message_.lines;
    if (keep_bytes_) {
      message_.raw.append(line);
      message_.text.append(text);
    }
  }

  bool keep_bytes_;
  bool complete_ = false;
  std::size_t taken_ = 0;
  std::string cut_line_;
  ReceivedMessage message_;
};

bool IsPeerClosing(const std::system_error& error) {
#ifndef _WIN32
  // The TCP connection ended without TLS's close alert.
  if (error.code() == asio::ssl::error::stream_truncated) return true;
#endif
  return error.code() == asio::error::eof || error.code() == asio::error::connection_reset ||
         error.code() == asio::error::broken_pipe;
}

std::string ShowLine(std::string_view line) {
  std::string shown = "\"";
  for (char c : line) {
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\0') {
      shown += "\\0";
    } else {
      shown += c;
    }
  }
  return shown + "\"";
}

}  // namespace

// Lives on the server's thread; only Stop() is called from elsewhere.
class ScriptedSmtpServer::Engine {
 public:
  Engine(std::vector<SmtpScript> scripts, Recording& record)
      : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        socket_(io_),
        timer_(io_),
        scripts_(std::move(scripts)),
        record_(record),
        block_(kBlockSize) {}

  std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }

  void Run() {
    asio::co_spawn(io_, Serve(), [this](std::exception_ptr failure) {
      if (failure) EndSession("server failure: " + Explain(failure), false);
    });
    io_.run();
  }

  void Stop() {
    asio::post(io_, [this] {
      stopping_ = true;
      std::error_code ignored;
      acceptor_.close(ignored);
      socket_.close(ignored);
      timer_.cancel();
    });
  }

 private:
  // Big enough that a 100 MB message takes a hundred reads.
  static constexpr std::size_t kBlockSize = 1 << 20;

  // How a step left the session.
  enum class Outcome { kNext, kScriptedEnd, kScriptError };

  static std::string Explain(std::exception_ptr failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      return error.what();
    } catch (...) {
      return "unknown exception";
    }
  }

  asio::awaitable<void> Serve() {
    for (std::size_t index = 0; index < scripts_.size(); ++index) {
      try {
        socket_ = co_await acceptor_.async_accept(use_awaitable);
      } catch (const std::system_error&) {
        co_return;  // stopped while waiting for a connection
      }
      std::error_code ignored;
      // A connection beyond the scripted ones is refused.
      if (index + 1 == scripts_.size()) acceptor_.close(ignored);
      // Each write its own segment, so that split replies arrive split.
      socket_.set_option(tcp::no_delay(true), ignored);
      co_await RunSession(scripts_[index]);
    }
  }

  asio::awaitable<void> RunSession(const SmtpScript& script) {
    input_.clear();
    EndTls();
    wrote_ = false;
    {
      std::lock_guard lock(record_.mutex);
      record_.sessions.emplace_back();
    }
    const std::vector<ScriptStep>& steps = script.Steps();
    std::size_t step = 0;
    try {
      for (; step < steps.size(); ++step) {
        Outcome outcome = co_await std::visit([this](const auto& s) { return Do(s); }, steps[step]);
        if (outcome == Outcome::kScriptedEnd) {
          co_await ShutDownTls();
          CloseConnection();
          EndSession("the script closed the connection at step " + StepName(steps, step), true);
          co_return;
        }
        if (outcome == Outcome::kScriptError) {
          CloseConnection();
          EndSession("closed on a script error at step " + StepName(steps, step), false);
          co_return;
        }
      }
      MarkScriptCompleted();
      // Past the last step the client should only close.
      std::string line = co_await ReadLine();
      TakeCommand(line);
      AddScriptError("a line after the end of the script: " + ShowLine(line));
      CloseConnection();
      EndSession("closed on a line after the end of the script", false);
    } catch (const std::system_error& error) {
      CloseConnection();
      const std::string where = step < steps.size() ? "during step " + StepName(steps, step) : "after the end of the script";
      if (stopping_) {
        EndSession("the server stopped " + where, false);
      } else if (IsPeerClosing(error)) {
        // Silence lasts until the client closes: that is its scripted end.
        bool silence = step < steps.size() && std::holds_alternative<script_step::Silence>(steps[step]);
        EndSession("the client closed the connection " + where, silence || step == steps.size());
      } else {
        EndSession("connection error " + where + ": " + error.code().message(), false);
      }
    }
  }

  static std::string StepName(const std::vector<ScriptStep>& steps, std::size_t step) {
    return std::to_string(step + 1) + " (" + DescribeStep(steps[step]) + ")";
  }

  asio::awaitable<Outcome> Do(const script_step::Send& step) {
    for (std::size_t i = 0; i < step.pieces.size(); ++i) {
      if (i > 0) co_await Sleep(step.pause);
      co_await Write(step.pieces[i]);
      wrote_ = true;
    }
    co_return Outcome::kNext;
  }

  asio::awaitable<Outcome> Do(const script_step::Expect& step) {
    std::string line = co_await ReadLine();
    std::string command = TakeCommand(line);
    if (step.match.Matches(command)) co_return Outcome::kNext;
    AddScriptError("expected " + step.match.Describe() + ", received " + ShowLine(command));
    co_return Outcome::kScriptError;
  }

  asio::awaitable<Outcome> Do(const script_step::Pause& step) {
    co_await Sleep(step.duration);
    co_return Outcome::kNext;
  }

  asio::awaitable<Outcome> Do(const script_step::ReceiveMessage& step) {
    MessageCollector collector(step.keep);
    if (step.action) {
      co_await Collect(collector, step.action_after);
      step.action();
    }
    co_await Collect(collector, SIZE_MAX);
    RecordMessage(collector);
    co_return Outcome::kNext;
  }

  asio::awaitable<Outcome> Do(const script_step::CloseAfterDataBytes& step) {
    MessageCollector collector(Keep::kBytes);
    co_await Collect(collector, step.bytes);
    // A message shorter than the limit arrived whole before the close.
    if (collector.Complete()) RecordMessage(collector);
    co_return Outcome::kScriptedEnd;
  }

  asio::awaitable<Outcome> Do(const script_step::Silence&) {
    for (;;) TakeCommand(co_await ReadLine());
  }

  asio::awaitable<Outcome> Do(const script_step::Close&) { co_return Outcome::kScriptedEnd; }

  asio::awaitable<Outcome> Do(const script_step::StartTls& step) {
#ifdef _WIN32
    AddScriptError("no TLS for the scripted server in this build (" + DescribeStep(step) + ")");
    co_return Outcome::kScriptError;
#else
    if (!input_.empty()) {
      // A client must wait for the reply to STARTTLS before it says more.
      AddScriptError("unencrypted bytes before the TLS handshake: " + ShowLine(input_));
      co_return Outcome::kScriptError;
    }
    const TestCertificates& certificates = TestCertificates::Get();
    tls_context_.emplace(asio::ssl::context::tls_server);
    tls_context_->use_certificate_chain_file(certificates.Local(step.certificate));
    tls_context_->use_private_key_file(certificates.Local("server.key"), asio::ssl::context::pem);
    if (step.max_version == "1.0") {
      SSL_CTX* native = tls_context_->native_handle();
      SSL_CTX_set_security_level(native, 0);
      SSL_CTX_set_cipher_list(native, "DEFAULT:@SECLEVEL=0");
      SSL_CTX_set_min_proto_version(native, TLS1_VERSION);
      SSL_CTX_set_max_proto_version(native, TLS1_VERSION);
    }
    tls_.emplace(socket_, *tls_context_);
    co_await tls_->async_handshake(asio::ssl::stream_base::server, use_awaitable);
    std::lock_guard lock(record_.mutex);
    record_.sessions.back().tls = SSL_get_version(tls_->native_handle());
    co_return Outcome::kNext;
#endif
  }

  asio::awaitable<Outcome> Do(const script_step::CloseOnInput&) {
    co_await socket_.async_read_some(asio::buffer(block_), use_awaitable);
    co_return Outcome::kScriptedEnd;
  }

  // Reads and writes go through the TLS session once one stands.
  asio::awaitable<std::size_t> ReadSome() {
#ifndef _WIN32
    if (tls_) co_return co_await tls_->async_read_some(asio::buffer(block_), use_awaitable);
#endif
    co_return co_await socket_.async_read_some(asio::buffer(block_), use_awaitable);
  }

  asio::awaitable<void> Write(std::string_view bytes) {
#ifndef _WIN32
    if (tls_) {
      co_await asio::async_write(*tls_, asio::buffer(bytes), use_awaitable);
      co_return;
    }
#endif
    co_await asio::async_write(socket_, asio::buffer(bytes), use_awaitable);
  }

  // The close alert, before a scripted close. The client's answer is waited
  // for a moment only: a client whose owner is not serving its queue just
  // then answers later, and the connection is closed by then anyway.
  asio::awaitable<void> ShutDownTls() {
#ifndef _WIN32
    if (!tls_) co_return;
    timer_.expires_after(std::chrono::milliseconds(500));
    timer_.async_wait([this](const std::error_code& ec) {
      std::error_code ignored;
      if (!ec) socket_.cancel(ignored);
    });
    std::error_code ignored;
    co_await tls_->async_shutdown(asio::redirect_error(use_awaitable, ignored));
    timer_.cancel();
#endif
    co_return;
  }

  void EndTls() {
#ifndef _WIN32
    tls_.reset();
    tls_context_.reset();
#endif
  }

  // Feeds data-phase bytes to the collector until the message ends or
  // `limit` bytes were taken. Bytes after the message stay in input_.
  asio::awaitable<void> Collect(MessageCollector& collector, std::size_t limit) {
    std::size_t taken = collector.Feed(std::string_view(input_).substr(0, limit));
    input_.erase(0, taken);
    limit -= taken;
    while (!collector.Complete() && limit > 0) {
      std::size_t count = co_await ReadSome();
      CountTurn();
      std::string_view received(block_.data(), count);
      taken = collector.Feed(received.substr(0, limit));
      limit -= taken;
      // Bytes behind the message, or behind the limit, are read later.
      if (taken < received.size()) input_.append(received.substr(taken));
    }
  }

  // The next line with its line end; reads as needed.
  asio::awaitable<std::string> ReadLine() {
    for (;;) {
      std::size_t lf = input_.find('\n');
      if (lf != std::string::npos) {
        std::string line = input_.substr(0, lf + 1);
        input_.erase(0, lf + 1);
        co_return line;
      }
      std::size_t count = co_await ReadSome();
      CountTurn();
      input_.append(block_.data(), count);
    }
  }

  // Bytes have come: a new turn if the server had written since the last.
  void CountTurn() {
    if (!wrote_) return;
    wrote_ = false;
    std::lock_guard lock(record_.mutex);
    ++record_.sessions.back().turns;
  }

  asio::awaitable<void> Sleep(std::chrono::milliseconds duration) {
    // A stop that came before this wait began cancelled nothing; the
    // closed socket and listener fail their next operation by themselves.
    if (stopping_) throw std::system_error(asio::error::operation_aborted);
    timer_.expires_after(duration);
    co_await timer_.async_wait(use_awaitable);
  }

  void CloseConnection() {
    EndTls();
    std::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  // Records a received line as a command; returns it without its line end.
  std::string TakeCommand(std::string_view line) {
    bool crlf = line.ends_with("\r\n");
    std::string command(line.substr(0, line.size() - (crlf ? 2 : 1)));
    std::lock_guard lock(record_.mutex);
    SmtpSession& session = record_.sessions.back();
    session.commands.push_back(command);
    if (!crlf) session.script_errors.push_back("a line not ended by CR LF: " + ShowLine(line));
    record_.changed.notify_all();
    return command;
  }

  void RecordMessage(MessageCollector& collector) {
    std::lock_guard lock(record_.mutex);
    record_.sessions.back().messages.push_back(collector.Take());
    record_.changed.notify_all();
  }

  void AddScriptError(std::string error) {
    std::lock_guard lock(record_.mutex);
    record_.sessions.back().script_errors.push_back(std::move(error));
  }

  void MarkScriptCompleted() {
    std::lock_guard lock(record_.mutex);
    record_.sessions.back().script_completed = true;
  }

  void EndSession(std::string how, bool scripted_end) {
    std::lock_guard lock(record_.mutex);
    if (record_.sessions.empty() || record_.sessions.back().ended) return;
    SmtpSession& session = record_.sessions.back();
    session.ended = true;
    session.end = std::move(how);
    if (scripted_end) session.script_completed = true;
    record_.changed.notify_all();
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  tcp::socket socket_;  // one connection at a time
#ifndef _WIN32
  std::optional<asio::ssl::context> tls_context_;
  std::optional<asio::ssl::stream<tcp::socket&>> tls_;  // over socket_, once StartTls ran
#endif
  asio::steady_timer timer_;
  std::vector<SmtpScript> scripts_;
  Recording& record_;
  std::vector<char> block_;
  std::string input_;  // received bytes not yet taken
  bool wrote_ = false;  // since bytes came in last
  bool stopping_ = false;
};

ScriptedSmtpServer::ScriptedSmtpServer(SmtpScript script)
    : ScriptedSmtpServer(std::vector<SmtpScript>{std::move(script)}) {}

ScriptedSmtpServer::ScriptedSmtpServer(std::vector<SmtpScript> scripts)
    : engine_(std::make_unique<Engine>(std::move(scripts), record_)), port_(engine_->Port()) {
  thread_ = std::thread([this] { engine_->Run(); });
}

ScriptedSmtpServer::~ScriptedSmtpServer() {
  Stop();
  std::lock_guard lock(record_.mutex);
  if (record_.errors_checked) return;
  for (std::size_t i = 0; i < record_.sessions.size(); ++i) {
    const SmtpSession& session = record_.sessions[i];
    for (const std::string& error : session.script_errors) {
      ADD_FAILURE() << "scripted SMTP server, connection " << (i + 1) << ": " << error << "\n  (" << session.end << ")";
    }
  }
}

void ScriptedSmtpServer::Stop() {
  if (!thread_.joinable()) return;
  engine_->Stop();
  thread_.join();
}

std::vector<SmtpSession> ScriptedSmtpServer::Sessions() const {
  std::lock_guard lock(record_.mutex);
  return record_.sessions;
}

std::vector<std::string> ScriptedSmtpServer::Commands() const {
  std::lock_guard lock(record_.mutex);
  std::vector<std::string> all;
  for (const SmtpSession& session : record_.sessions) {
    all.insert(all.end(), session.commands.begin(), session.commands.end());
  }
  return all;
}

std::vector<ReceivedMessage> ScriptedSmtpServer::Messages() const {
  std::lock_guard lock(record_.mutex);
  std::vector<ReceivedMessage> all;
  for (const SmtpSession& session : record_.sessions) {
    all.insert(all.end(), session.messages.begin(), session.messages.end());
  }
  return all;
}

std::vector<std::string> ScriptedSmtpServer::ScriptErrors() const {
  std::lock_guard lock(record_.mutex);
  record_.errors_checked = true;
  std::vector<std::string> all;
  for (const SmtpSession& session : record_.sessions) {
    all.insert(all.end(), session.script_errors.begin(), session.script_errors.end());
  }
  return all;
}

bool ScriptedSmtpServer::WaitForSessionEnd(std::chrono::milliseconds timeout, std::size_t sessions) const {
  std::unique_lock lock(record_.mutex);
  return record_.changed.wait_for(lock, timeout, [&] {
    std::size_t ended = 0;
    for (const SmtpSession& session : record_.sessions) ended += session.ended ? 1 : 0;
    return ended >= sessions;
  });
}

bool ScriptedSmtpServer::WaitForCommands(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(record_.mutex);
  return record_.changed.wait_for(lock, timeout, [&] {
    std::size_t received = 0;
    for (const SmtpSession& session : record_.sessions) received += session.commands.size();
    return received >= count;
  });
}

}  // namespace tessiva::test
