// The socket as a client uses it: everything happens in notifications,
// driven by the thread's queue alone. The server runs on the same queue.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <asio.hpp>

#include "platform/async_socket.h"
#include "platform/ticks.h"

namespace tessiva::platform {
namespace {

// Greets, answers every line with "250 <line>", and closes after QUIT.
class LineServer {
 public:
  explicit LineServer(asio::io_context& context)
      : acceptor_(context, {asio::ip::make_address("127.0.0.1"), 0}), connection_(context) {
    // Only one connection is accepted. The handlers keep a pointer to this object, so it must live
    // as long as the queue may run them.
    acceptor_.async_accept(connection_, [this](const std::error_code& ec) {
      if (ec) return;
      Write("220 ready\r\n");
      ReadLine();
    });
  }
  // The server binds to port 0, which lets the system choose a free one; the client learns it from
  // here.
  std::string Port() const { return std::to_string(acceptor_.local_endpoint().port()); }

 private:
  void ReadLine() {
    // A read may bring in more than one line. The count n runs up to and including the first line
    // end, and anything behind it stays in input_ for the next call.
    asio::async_read_until(connection_, asio::dynamic_buffer(input_), "\r\n",
                           [this](const std::error_code& ec, std::size_t n) {
                             if (ec) return;
                             // For "NOOP\r\n" n is 6, so the line is the first 4 characters.
                             const std::string line = input_.substr(0, n - 2);
                             input_.erase(0, n);
                             if (line == "QUIT") {
                               Write("221 bye\r\n", /*then_close=*/true);
                               return;
                             }
                             // The next read starts without waiting for this write. Writes on one
                             // stream must not overlap, which holds because the client sends a
                             // command only after a reply.
                             Write("250 " + line + "\r\n");
                             ReadLine();
                           });
  }
  void Write(std::string text, bool then_close = false) {
    // The write goes on after this function returns, so the handler shares ownership of the text
    // and keeps it alive until then.
    auto data = std::make_shared<std::string>(std::move(text));
    asio::async_write(connection_, asio::buffer(*data), [this, data, then_close](const std::error_code& ec, std::size_t) {
      // Closed only when the farewell has been written; closing earlier could cut it off.
      if (!ec && then_close) connection_.close();
    });
  }

  asio::ip::tcp::acceptor acceptor_;
  asio::ip::tcp::socket connection_;
  std::string input_;
};

// Sends its commands one per reply and keeps the dialogue.
class LineClient {
 public:
  LineClient(std::vector<std::string> commands, std::string port) : commands_(std::move(commands)) {
    // Each step is started from the notification of the one before: the lookup's result gives the
    // address, and only then is the connection begun.
    socket_.OnDnsLookupDone = [this, port](std::uint16_t error) {
      if (error) return Finish("lookup failed");
      socket_.Addr = socket_.DnsResult();
      socket_.Port = port;
      socket_.Connect();
    };
    socket_.OnSessionConnected = [this](std::uint16_t error) {
      if (error) Finish("connect failed: " + TAsyncSocket::ErrorDesc(error));
    };
    socket_.OnDataAvailable = [this](std::uint16_t) { ReadReplies(); };
    socket_.OnSessionClosed = [this](std::uint16_t error) { Finish("closed " + std::to_string(error)); };
  }

  void Start() { socket_.DnsLookup("localhost"); }
  bool Done() const { return !outcome_.empty(); }
  const std::string& Outcome() const { return outcome_; }
  const std::vector<std::string>& Dialogue() const { return dialogue_; }

 private:
  void ReadReplies() {
    char buffer[512];
    int n;
    while ((n = socket_.Receive(buffer, sizeof buffer)) > 0) pending_.append(buffer, static_cast<std::size_t>(n));
    // Only whole lines are handled; the beginning of a line waits in pending_ for the rest of it.
    for (std::size_t end; (end = pending_.find("\r\n")) != std::string::npos;) {
      dialogue_.push_back("< " + pending_.substr(0, end));
      pending_.erase(0, end + 2);
      // The greeting also counts as a reply and brings out the first command. Three commands thus
      // take four replies, and after the last one nothing is sent.
      if (next_ < commands_.size()) {
        dialogue_.push_back("> " + commands_[next_]);
        socket_.SendStr(commands_[next_++] + "\r\n");
      }
    }
  }
  void Finish(const std::string& outcome) {
    // The first outcome stays, so a close reported after a failed connection does not hide the
    // reason.
    if (outcome_.empty()) outcome_ = outcome;
  }

  TAsyncSocket socket_;
  std::vector<std::string> commands_;
  std::size_t next_ = 0;
  std::string pending_;
  std::vector<std::string> dialogue_;
  std::string outcome_;
};

TEST(SocketExampleTest, ConnectsExchangesLinesAndClosesThroughTheQueueOnly) {
  MessageQueue& queue = MessageQueue::Current();
  LineServer server(queue.Context());
  LineClient client({"HELO tester", "NOOP", "QUIT"}, server.Port());
  client.Start();
  // The unsigned difference stays right when the 32-bit tick count wraps around during the wait.
  const std::uint32_t start = GetTickCount();
  while (!client.Done() && GetTickCount() - start < 5000) queue.WaitForMessage(100);

  EXPECT_EQ(client.Outcome(), "closed 0");
  EXPECT_EQ(client.Dialogue(), (std::vector<std::string>{"< 220 ready", "> HELO tester", "< 250 HELO tester",
                                                          "> NOOP", "< 250 NOOP", "> QUIT", "< 221 bye"}));
}

}  // namespace
}  // namespace tessiva::platform
