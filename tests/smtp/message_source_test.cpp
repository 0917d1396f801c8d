// The message source: the DATA stream as bytes, whatever the size of the
// pieces it is asked for, and the same bytes whether the attachment's
// lines are made one by one or many at a time. No connection: the source
// fills buffers of the test's.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "client_harness.h"
#include "smtp/message_size.h"
#include "smtp/message_source.h"
#include "smtp/smtp_cli.h"
#include "support/temp_dir.h"

namespace tessiva::smtp::test {
namespace {

using tessiva::test::TempDir;

// Pieces of one byte, odd sizes, and sizes about a line (a base64 line of
// 45 bytes is 62 on the wire), the longest line, and a transmit buffer.
const std::vector<std::size_t> kChunkSizes = {1,    2,    3,    7,    44,    45,    46,    61,   62,
                                              63,   64,   1024, 1025, 1026,  1027,  4093, 65535, 65536,
                                              65537, 1 << 20};

std::string Drain(MessageSource& source, std::size_t chunk) {
  std::string out;
  std::string buffer(chunk, '#');
  while (!source.Finished()) {
    const std::size_t count = source.Fill(buffer);
    EXPECT_LE(count, chunk);
    if (count < chunk) {
      EXPECT_TRUE(source.Finished()) << "a short piece before the end";
    }
    out.append(buffer, 0, count);
  }
  EXPECT_EQ(source.Fill(buffer), 0u);  // and nothing after it
  return out;
}

// Lines from a table, and a run in bulk where the table says so, with a
// record of what was shown.
class TableLines : public MessageLines {
 public:
  struct Entry {
    std::string text;   // a line, before stuffing; or, in bulk, the wire bytes
    bool bulk = false;  // whole wire lines that come many at a time
  };
  explicit TableLines(std::vector<Entry> entries, bool shows) : entries_(std::move(entries)), shows_(shows) {}

  char* NextLine(std::size_t& length) override {
    if (at_ < entries_.size() && entries_[at_].bulk) {
      // Asked one by one where the room is short: the run's first line.
      std::string_view run = entries_[at_].text;
      const std::size_t end = run.find("\r\n");
      std::string first(run.substr(0, end));
      entries_[at_].text.erase(0, end + 2);
      if (entries_[at_].text.empty()) ++at_;
      std::memcpy(line_, first.c_str(), first.size() + 1);
      length = first.size();
      return line_;
    }
    if (at_ >= entries_.size()) return nullptr;
    const std::string& text = entries_[at_++].text;
    std::memcpy(line_, text.c_str(), text.size() + 1);
    length = text.size();
    return line_;
  }
  LinesInBulk NextLinesInBulk(std::span<char> room) override {
    EXPECT_GE(room.size(), kBulkRoom);
    if (at_ >= entries_.size() || !entries_[at_].bulk) return {};
    // Whole lines, as many as fit.
    std::string& run = entries_[at_].text;
    std::size_t take = 0;
    std::int32_t count = 0;
    for (std::size_t end; (end = run.find("\r\n", take)) != std::string::npos && end + 2 <= room.size(); take = end + 2)
      ++count;
    std::memcpy(room.data(), run.data(), take);
    run.erase(0, take);
    if (run.empty()) ++at_;
    return {take, count};
  }
  bool ShowsLines() const override { return shows_; }
  void ShowLine(std::string_view line) override { shown.emplace_back(line); }

  std::vector<std::string> shown;

 private:
  std::vector<Entry> entries_;
  std::size_t at_ = 0;
  bool shows_;
  char line_[kLineRoom];
};

TEST(MessageSource, EveryPieceSizeGivesTheSameStuffedBytes) {
  const std::string longest(1022, 'x');
  std::string bulk_run;
  for (int i = 0; i < 40; ++i) bulk_run += std::string(60, static_cast<char>('A' + i % 26)) + "\r\n";
  const std::vector<TableLines::Entry> table = {
      {"Subject: Test"}, {""},   {"."},    {".."},  {".x"}, {" . "}, {bulk_run, true}, {"a.b"},
      {longest},         {"." + std::string(1021, 'y')}, {bulk_run, true}, {""},
  };
  std::string expected;
  std::vector<std::string> expected_shown;
  std::uint64_t message_bytes = 0;
  for (const TableLines::Entry& entry : table) {
    if (entry.bulk) {
      expected += entry.text;
      message_bytes += entry.text.size();
      for (std::size_t at = 0; at < entry.text.size(); at += 62) expected_shown.push_back(entry.text.substr(at, 60));
      continue;
    }
    const std::string wire = entry.text.starts_with('.') ? "." + entry.text : entry.text;
    expected += wire + "\r\n";
    expected_shown.push_back(wire);
    message_bytes += entry.text.size() + 2;
  }
  for (const bool shows : {false, true}) {
    for (const std::size_t chunk : kChunkSizes) {
      SCOPED_TRACE(std::to_string(chunk) + (shows ? " shown" : ""));
      TableLines lines(table, shows);
      MessageSource source(lines);
      EXPECT_EQ(Drain(source, chunk), expected);
      EXPECT_EQ(source.MessageBytes(), message_bytes);  // without the stuffing's dots
      EXPECT_EQ(source.WireBytes(), expected.size());
      if (shows) {
        EXPECT_EQ(lines.shown, expected_shown);
      } else {
        EXPECT_TRUE(lines.shown.empty());
      }
      // Runs in bulk wherever a whole line had room.
      if (chunk >= 1 << 20) {
        EXPECT_EQ(source.BulkRuns(), 2u);
      }
      if (chunk < MessageLines::kBulkRoom) {
        EXPECT_EQ(source.BulkRuns(), 0u);
      }
    }
  }
}

TEST(MessageSource, NoLinesNoBytes) {
  TableLines lines({}, true);
  MessageSource source(lines);
  char buffer[8];
  EXPECT_EQ(source.Fill(buffer), 0u);
  EXPECT_TRUE(source.Finished());
  EXPECT_EQ(source.MessageBytes(), 0u);
}

// What a supplier raises goes to the caller.
TEST(MessageSource, ASuppliersFailureGoesOn) {
  class Failing : public MessageLines {
    char* NextLine(std::size_t&) override { throw SmtpException("no line"); }
  } lines;
  MessageSource source(lines);
  char buffer[64];
  EXPECT_EQ(SmtpErrorOf([&] { source.Fill(buffer); }), "no line");
}

// A client of the whole message, its source open to the test.
class SourceClient : public TSmtpCli {
 public:
  using TSmtpCli::OpenMessageSource;
};
// Its override of ReadBase64Line makes the attachment's lines one by one.
class OneByOneClient : public SourceClient {
 protected:
  void ReadBase64Line(platform::InputFile& File, char* Line, bool& More) override {
    TSmtpCli::ReadBase64Line(File, Line, More);
  }
};

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

// The whole message, the client's own: the attachment's bytes in bulk are
// those of its lines one by one, in pieces of every size; so are the lines
// WriteMessage gives, and the size stated ahead.
TEST(MessageSource, AClientsMessageIsTheSameInBulkAndLineByLine) {
  FixedTime time;
  TempDir dir;
  const RandomSource fixed = [](unsigned char* bytes, std::size_t count) { std::memset(bytes, 7, count); };
  for (const std::vector<std::size_t>& sizes :
       std::vector<std::vector<std::size_t>>{{0}, {44, 45, 46}, {65519}, {65536, 1}, {200003}}) {
    std::vector<std::string> files;
    for (const std::size_t size : sizes)
      files.push_back(dir.WriteFile("f" + std::to_string(files.size()) + ".bin", RandomBytes(size, 9)).string());
    std::string name;
    for (const std::size_t size : sizes) name += std::to_string(size) + " ";
    SCOPED_TRACE(name);
    const auto setup = [&](TSmtpCli& client) {
      client.Random = fixed;
      client.HdrFrom = "a@example.com";
      client.MailMessage = {"Hallo", ".", "..punkt", ""};
      client.AssignEmailFiles(&files);
    };
    OneByOneClient one_by_one;
    setup(one_by_one);
    MessageSource& reference_source = one_by_one.OpenMessageSource();
    const std::string reference = Drain(reference_source, 1 << 20);
    EXPECT_EQ(reference_source.BulkLines(), 0u);
    EXPECT_EQ(reference_source.MessageBytes(), *one_by_one.MessageSize());

    std::string lines;
    SourceClient written;
    setup(written);
    written.WriteMessage([&](std::string_view line) {
      lines += line.starts_with('.') ? "." : "";
      lines.append(line);
      lines += "\r\n";
    });
    EXPECT_TRUE(lines == reference);

    for (const std::size_t chunk : kChunkSizes) {
      SCOPED_TRACE(chunk);
      SourceClient bulk;
      setup(bulk);
      MessageSource& source = bulk.OpenMessageSource();
      const std::string out = Drain(source, chunk);
      ASSERT_TRUE(out == reference) << out.size() << " against " << reference.size() << " bytes";
      if (chunk >= 65536 && sizes.front() >= 65519) {
        EXPECT_GT(source.BulkLines(), 0u);
      }
    }
  }
}

}  // namespace
}  // namespace tessiva::smtp::test
