// Attachment lines in bulk: many lines per turn, written in place into the
// transmit buffer, where no hook of a class's own makes them one by one;
// a display of the lines or a progress handler changes nothing of that.
// The same bytes as the lines made one by one, and the same rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <asio.hpp>

#include "client_harness.h"
#include "smtp/smtp_cli.h"
#include "smtp/sync_smtp_cli.h"
#include "support/parsed_message.h"
#include "support/temp_dir.h"

namespace tessiva::smtp::test {
namespace {

using tessiva::test::ParsedMessage;
using tessiva::test::ParseMessage;
using tessiva::test::TempDir;

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

// A client that overrides no line hook, with a record of every bulk turn.
template <class Client>
class BulkProbeOf : public Client {
 public:
  using Client::DataSource;
  std::int32_t bulk_lines = 0;
  std::vector<std::uint32_t> progress_at_turn;  // ProgressCount when each turn began
  // Runs whenever the transfer asks for lines in bulk, with the count of
  // turns made so far.
  std::function<void(std::size_t turns)> before_asking;

 protected:
  using BulkLines = typename Client::BulkLines;

  BulkLines DoGetBulkData(std::span<char> Room) override {
    if (before_asking) before_asking(progress_at_turn.size());
    const std::uint32_t progress = this->ProgressCount();
    const BulkLines Lines = Client::DoGetBulkData(Room);
    if (Lines.Count > 0) {
      bulk_lines += Lines.Count;
      progress_at_turn.push_back(progress);
    }
    return Lines;
  }
};
using BulkProbe = BulkProbeOf<TSmtpCli>;

// A class with code of its own behind ReadBase64Line: the attachment's
// lines are made one by one, each through it.
class LineByLine : public TSmtpCli {
 public:
  using TSmtpCli::DataSource;
  std::int32_t lines_read = 0;

 protected:
  void ReadBase64Line(platform::InputFile& File, char* Line, bool& More) override {
    ++lines_read;
    TSmtpCli::ReadBase64Line(File, Line, More);
  }
};

// More than the socket buffers of both ends hold, so that a server that
// pauses before it reads finds the client still sending.
std::string WriteLargeFile(const TempDir& dir) {
  const std::string block = RandomBytes(1 << 20, 5);
  const auto path = dir / "large.bin";
  std::ofstream out(path, std::ios::binary);
  for (int i = 0; i < 24; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  return path.string();
}

// Lines of base64 for a file of `size` bytes: an empty file has one, empty.
std::int32_t LinesFor(std::size_t size) { return size == 0 ? 1 : static_cast<std::int32_t>((size + 44) / 45); }

// Sizes around a line (45 bytes), a turn (some 1,050 lines) and the file's
// read-ahead blocks (64 KiB), alone and several in one message.
TEST(BulkTransfer, SendsTheBytesOfTheLineByLineTransfer) {
  FixedTime time;
  TempDir dir;
  const std::vector<std::vector<std::size_t>> cases = {
      {0},        {1},     {44},    {45},    {46},    {89},    {90},     {91},     {47564},  {47565},
      {47610},    {65519}, {65520}, {65521}, {65535}, {65536}, {65537},  {65565},  {131071}, {131072},
      {131073},   {131085}, {200003}, {65536, 0, 90}, {45, 131072, 1}};
  unsigned seed = 0;
  for (const std::vector<std::size_t>& sizes : cases) {
    std::string name;
    for (const std::size_t size : sizes) name += std::to_string(size) + " ";
    SCOPED_TRACE(name);
    std::vector<std::string> files;
    std::vector<std::string> contents;
    std::int32_t lines = 0;
    for (const std::size_t size : sizes) {
      contents.push_back(RandomBytes(size, ++seed));
      files.push_back(dir.WriteFile("f" + std::to_string(seed) + ".bin", contents.back()).string());
      lines += LinesFor(size);
    }

    // An override of ReadBase64Line sees every line: they are made one by one.
    MailSession<LineByLine> line_by_line(SmtpScript::HappyPath());
    line_by_line.client.MailMessage = {"Hallo"};
    line_by_line.client.AssignEmailFiles(&files);
    ASSERT_EQ(line_by_line.SendMail(), (RequestDoneEvent{rqMail, 0}));
    EXPECT_EQ(line_by_line.client.lines_read, lines);
    EXPECT_EQ(line_by_line.client.DataSource()->BulkLines(), 0u);

    // The harness's OnDisplay handler shows every line, which are still
    // made in bulk, but for those at the end of a transmit buffer.
    MailSession<BulkProbe> bulk(SmtpScript::HappyPath());
    bulk.client.MailMessage = {"Hallo"};
    bulk.client.AssignEmailFiles(&files);
    ASSERT_EQ(bulk.SendMail(), (RequestDoneEvent{rqMail, 0}));
    EXPECT_EQ(static_cast<std::uint64_t>(bulk.client.bulk_lines), bulk.client.DataSource()->BulkLines());
    EXPECT_LE(bulk.client.bulk_lines, lines);  // attachment lines, and only those
    if (lines > 2 * 1100) {
      EXPECT_GT(bulk.client.bulk_lines, lines * 9 / 10);
    }

    const std::string body = bulk.Body();
    ASSERT_TRUE(body == line_by_line.Body()) << body.size() << " against " << line_by_line.Body().size() << " bytes";
#ifndef _WIN32  // the parser is a child process, which the Windows test programs do not start
    const ParsedMessage parsed = ParseMessage(bulk.Message().text);
    EXPECT_TRUE(parsed.defects.empty());
    ASSERT_EQ(parsed.attachments.size(), contents.size());
    for (std::size_t i = 0; i < contents.size(); ++i) EXPECT_TRUE(parsed.attachments[i].data == contents[i]) << i;
#endif
  }
}

// A waiter tells a busy transfer from a stuck one by the progress count:
// it moves with every turn, however many lines a turn carries.
TEST(BulkTransfer, EveryTurnCountsAsProgress) {
  TempDir dir;
  const std::vector<std::string> files = {dir.WriteFile("big.bin", RandomBytes(1 << 20, 9)).string()};
  MailSession<BulkProbe> session(SmtpScript::HappyPath());
  session.client.AssignEmailFiles(&files);
  session.client.OnDisplay = nullptr;
  ASSERT_EQ(session.SendMail(), (RequestDoneEvent{rqMail, 0}));
  const std::vector<std::uint32_t>& progress = session.client.progress_at_turn;
  // But the few at the end of a transmit buffer, made one by one.
  EXPECT_GT(session.client.bulk_lines, LinesFor(1 << 20) * 9 / 10);
  ASSERT_GT(progress.size(), 10u);  // some 1,050 lines a turn
  for (std::size_t i = 1; i < progress.size(); ++i) ASSERT_GT(progress[i], progress[i - 1]) << "turn " << i;
}

// A reply before the "." is no answer to the message, however many lines
// a turn carries: the transfer fails and the "." never goes.
TEST(BulkTransfer, AReplyDuringTheTransferFailsIt) {
  TempDir dir;
  const std::vector<std::string> files = {WriteLargeFile(dir)};
  struct Case {
    const char* name;
    std::function<void(SmtpScript&)> reply_to_data;  // the 354 and what follows it
    std::string error_message;
    std::uint16_t error;
    bool in_bulk;  // the reply comes while the attachment goes
  };
  const std::vector<Case> cases = {
      // Read once the first transmit buffer, the header and the first
      // lines of the attachment, has been filled.
      {"a 250 in one write with the 354", [](SmtpScript& s) { s.Send("354 go\r\n250 early\r\n"); },
       "500 Invalid reply from the server: 250 early", 500, true},
      {"a 250 100 ms after the 354", [](SmtpScript& s) { s.SendInPieces({"354 go\r\n", "250 early\r\n"}, 100ms); },
       "500 Invalid reply from the server: 250 early", 500, true},
      {"a 421 during the transfer",
       [](SmtpScript& s) { s.SendInPieces({"354 go\r\n", "421 shutting down\r\n"}, 100ms); }, "421 shutting down",
       421, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpScript script = SmtpScript::UpToData();
    c.reply_to_data(script);
    MailSession<BulkProbe> session(
        script.ReceiveMessage(tessiva::test::Keep::kSizesOnly).Reply("554 too late").Close());
    session.client.AssignEmailFiles(&files);
    session.client.OnDisplay = nullptr;
    EXPECT_EQ(session.SendMail(), (RequestDoneEvent{rqMail, c.error}));
    EXPECT_EQ(session.client.bulk_lines > 0, c.in_bulk);
    EXPECT_EQ(session.client.ErrorMessage(), c.error_message);
    EXPECT_EQ(session.client.State(), smtpReady);
    ASSERT_TRUE(session.Server().WaitForSessionEnd());
    EXPECT_TRUE(session.Server().Messages().empty());
    EXPECT_EQ(session.events.commands.back(), "DATA");  // no "."
  }
}

// The size of each file is taken when the message is prepared: a file that
// ends before it, or goes on past it, fails the transfer in bulk as it does
// line by line.
TEST(BulkTransfer, AFileThatChangesWhileItIsSentFailsTheTransfer) {
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t at_turn;  // the change comes before this bulk turn
    std::function<void(const std::filesystem::path&)> change;  // none: unchanged
  };
  const auto append = [](std::size_t count) {
    return [count](const std::filesystem::path& path) {
      std::ofstream(path, std::ios::binary | std::ios::app) << std::string(count, 'g');
    };
  };
  const auto cut_to = [](std::uintmax_t size) {
    return [size](const std::filesystem::path& path) { std::filesystem::resize_file(path, size); };
  };
  const Case cases[] = {
      {"unchanged", 200'000, 1, nullptr},
      // Past the first turn, and more than the file's read-ahead holds, so
      // that the change shows at its next read.
      {"cut short", 200'000, 1, cut_to(1000)},
      {"cut to nothing", 200'000, 1, cut_to(0)},
      {"grown by a byte", 200'000, 1, append(1)},
      {"grown by a whole line's bytes", 45 * 4000, 1, append(45)},
      {"an empty file that fills", 0, 0, append(10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::filesystem::path path = dir.WriteFile("changing.bin", RandomBytes(c.size, 3));
    MailSession<BulkProbe> session(
        SmtpScript::UpToData().Reply("354 go ahead").ReceiveMessage().Reply("250 ok").Close());
    const std::vector<std::string> files = {path.string()};
    session.client.AssignEmailFiles(&files);
    session.client.OnDisplay = nullptr;
    bool changed = false;
    session.client.before_asking = [&](std::size_t turns) {
      if (c.change && !changed && turns == c.at_turn) {
        c.change(path);
        changed = true;
      }
    };
    const RequestDoneEvent done = session.SendMail(30s);
    if (c.at_turn > 0) {
      EXPECT_GT(session.client.bulk_lines, 0);
    }
    ExpectWholeOrNothing(session, done,
                         c.change ? "500 Attachment " + path.string() + " changed while it was being sent" : "");
  }
}

// The lines stop going once the server stops reading: with no turn made,
// there is no progress, and the wait times out.
TEST(BulkTransfer, AServerThatStopsReadingTimesTheTransferOut) {
  TempDir dir;
  const std::vector<std::string> files = {WriteLargeFile(dir)};
  ScriptedSmtpServer server(SmtpScript::UpToData().Reply("354 go ahead").Pause(60s));
  BulkProbeOf<TSyncSmtpCli> client;
  PointAt(client, server);
  client.SignOn = "me";
  client.FromName = "a@example.com";
  client.RcptName = {"b@example.com"};
  client.AssignEmailFiles(&files);
  client.Timeout = 1;
  std::uint64_t last_sent = 0;
  client.OnProgress = [&](TCustomSmtpClient*, std::uint64_t sent, std::uint64_t) { last_sent = sent; };
  ASSERT_TRUE(client.SyncOpen()) << client.ErrorMessage();
  EXPECT_FALSE(client.SyncMail());
  EXPECT_EQ(client.ErrorMessage(), "426 Timeout");
  EXPECT_EQ(client.State(), smtpReady);
  EXPECT_GT(client.bulk_lines, 0);
  // The progress counts what has left, not what was handed over: the
  // socket's buffers, and on Linux the system's send queue, hold the rest.
  const std::uint64_t handed_over = client.DataSource()->MessageBytes();
  EXPECT_LT(last_sent, handed_over);
#ifdef __linux__
  EXPECT_GT(handed_over - last_sent, 256u * 1024) << "more than the socket's own buffers hold";
#endif
  server.Stop();
  server.ScriptErrors();
  PumpFor(50ms);  // what the aborted request left in the queue
}

// An SMTP server that takes the data no faster than `rate` bytes a
// second, as a slow link would; one session.
class PacedServer {
 public:
  explicit PacedServer(std::size_t rate) : rate_(rate) {
    thread_ = std::thread([this] {
      try {
        Serve();
      } catch (const std::exception&) {
        // The client went: nothing is left to serve.
      }
    });
  }
  ~PacedServer() {
    std::error_code ignored;
    acceptor_.close(ignored);
    thread_.join();
  }
  std::string Port() const { return std::to_string(acceptor_.local_endpoint().port()); }

 private:
  void Serve() {
    asio::ip::tcp::socket peer(io_);
    acceptor_.accept(peer);
    std::string pending;
    const auto line = [&] {
      std::size_t end;
      while ((end = pending.find("\r\n")) == std::string::npos) {
        char buffer[4096];
        pending.append(buffer, peer.read_some(asio::buffer(buffer)));
      }
      std::string text = pending.substr(0, end);
      pending.erase(0, end + 2);
      return text;
    };
    const auto reply = [&](std::string_view text) { asio::write(peer, asio::buffer(text)); };
    reply("220 paced\r\n");
    for (;;) {
      const std::string command = line();
      if (command.starts_with("DATA")) {
        reply("354 go\r\n");
        std::string tail = pending;
        std::vector<char> buffer(rate_ / 100);
        while (tail.find("\r\n.\r\n") == std::string::npos) {
          std::this_thread::sleep_for(10ms);  // a hundredth of the rate a turn
          const std::size_t n = peer.read_some(asio::buffer(buffer));
          tail = tail.substr(tail.size() > 5 ? tail.size() - 5 : 0) + std::string(buffer.data(), n);
        }
        pending.clear();
        reply("250 stored\r\n");
      } else if (command.starts_with("QUIT")) {
        reply("221 bye\r\n");
        return;
      } else {
        reply("250 ok\r\n");
      }
    }
  }

  const std::size_t rate_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_{io_, {asio::ip::address_v4::loopback(), 0}};
  std::thread thread_;
};

#ifdef __linux__  // where the system tells how much of its send queue is left
// Over a slow link the system still holds much of the data when the "."
// has been handed over (some MB here, for a second and more), for longer
// than a request may go without progress: what leaves of it counts, and
// the message goes.
TEST(BulkTransfer, DataStillLeavingAfterTheFinalDotIsProgress) {
  TempDir dir;
  const std::vector<std::string> files = {dir.WriteFile("slow.bin", RandomBytes(8 << 20, 4)).string()};
  PacedServer server(2 << 20);
  BulkProbeOf<TSyncSmtpCli> client;
  client.Host = "127.0.0.1";
  client.Port = server.Port();
  client.SignOn = "me";
  client.FromName = "a@example.com";
  client.RcptName = {"b@example.com"};
  client.AssignEmailFiles(&files);
  client.Timeout = 1;
  ASSERT_TRUE(client.SyncOpen()) << client.ErrorMessage();
  EXPECT_TRUE(client.SyncMail()) << client.ErrorMessage();
  EXPECT_EQ(client.LastResponse(), "250 stored");
  EXPECT_TRUE(client.SyncQuit());
}
#endif

// Whoever watches the transfer (a display of every line, the progress) the
// attachment goes in bulk; only a class's own code behind a line hook makes
// the lines one by one, and then each goes through it.
TEST(BulkTransfer, WatchersDoNotChangeThePathOverridesDo) {
  TempDir dir;
  const std::string content = RandomBytes(1 << 20, 3);
  const std::vector<std::string> files = {dir.WriteFile("a.bin", content).string()};

  MailSession<LineByLine> overriding(SmtpScript::HappyPath());
  overriding.client.AssignEmailFiles(&files);
  ASSERT_EQ(overriding.SendMail(), (RequestDoneEvent{rqMail, 0}));
  EXPECT_EQ(overriding.client.lines_read, LinesFor(content.size()));
  EXPECT_EQ(overriding.client.DataSource()->BulkLines(), 0u);

  // An override of DoDisplay sees every line, as a handler would; they
  // are made in bulk all the same.
  class Displaying : public TSmtpCli {
   public:
    using TSmtpCli::DataSource;
    std::size_t data_lines = 0;

   protected:
    void DoDisplay(const std::string& Msg) override {
      if (Msg.starts_with("> ")) ++data_lines;
    }
  };
  MailSession<Displaying> displaying(SmtpScript::HappyPath());
  displaying.client.AssignEmailFiles(&files);
  displaying.client.OnDisplay = nullptr;
  ASSERT_EQ(displaying.SendMail(), (RequestDoneEvent{rqMail, 0}));
  EXPECT_GT(displaying.client.data_lines, static_cast<std::size_t>(LinesFor(content.size())));
  EXPECT_GT(displaying.client.DataSource()->BulkLines(), 0u);

  // As the front end watches a terminal's send: the progress, and here the
  // display of every line as well.
  MailSession<BulkProbe> watched(SmtpScript::HappyPath());
  watched.client.AssignEmailFiles(&files);  // ClientEvents' OnDisplay stays
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  watched.client.OnProgress = [&](TCustomSmtpClient*, std::uint64_t sent, std::uint64_t total) {
    progress.emplace_back(sent, total);
  };
  ASSERT_EQ(watched.SendMail(), (RequestDoneEvent{rqMail, 0}));
  const MessageSource& source = *watched.client.DataSource();
  EXPECT_GT(source.BulkLines(), static_cast<std::uint64_t>(LinesFor(content.size())) * 9 / 10);
  EXPECT_GT(source.BulkRuns(), 10u);  // a transmit buffer's worth a run
  // Every line of the body was shown, in order.
  std::vector<std::string> shown_data;
  for (const std::string& line : watched.events.display) {
    if (line.starts_with("> ")) shown_data.push_back(line.substr(2));
  }
  const std::vector<std::string> body = SplitCrLf(watched.Body());
  EXPECT_NE(std::search(shown_data.begin(), shown_data.end(), body.begin(), body.end()), shown_data.end());
  // From nothing, never back, to the whole, which comes once.
  const std::uint64_t total = *watched.client.MessageSize();
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front(), std::make_pair(std::uint64_t{0}, total));
  EXPECT_EQ(progress.back(), std::make_pair(total, total));
  for (std::size_t i = 1; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i].second, total);
    if (i + 1 < progress.size()) {
      EXPECT_LT(progress[i].first, total) << i;
    }
  }
  EXPECT_EQ(source.MessageBytes(), total);
}

}  // namespace
}  // namespace tessiva::smtp::test
