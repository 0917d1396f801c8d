// The envelope's exchange without a socket: the commands it sends, group
// by group, against the replies of a dialogue, and how they decide.
#include "smtp/envelope.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "smtp/custom_smtp_client.h"

namespace tessiva::smtp {
namespace {

using Lines = std::vector<std::string>;

struct Dialogue {
  Lines wire;  // "> command" for each sent, "< reply" for each taken, in order
  std::int32_t result = 0;
  std::vector<TRefusedRecipient> refused;
  bool decided = false;
  std::optional<std::string> unanswered;
};

// Runs the exchange against `replies`, taken in order while it owes one;
// a reply's acceptance is its code, 250 or 251 (MAIL FROM: 250 alone).
Dialogue Converse(std::optional<std::string> mail_from, const Lines& recipients, bool pipelined, const Lines& replies) {
  EnvelopeExchange envelope(std::move(mail_from), recipients, pipelined);
  Dialogue d;
  std::size_t next_reply = 0;
  for (;;) {
    const Lines group = envelope.NextGroup();
    if (group.empty()) break;
    for (const std::string& command : group) d.wire.push_back("> " + command);
    EnvelopeExchange::Next next = EnvelopeExchange::Next::kReply;
    while (next == EnvelopeExchange::Next::kReply && next_reply < replies.size()) {
      const std::string& reply = replies[next_reply++];
      const std::int32_t code = std::stoi(reply.substr(0, 3));
      const bool accepted = code == 250 || (code == 251 && !envelope.SenderNext());
      d.wire.push_back("< " + reply);
      next = envelope.Take(code, accepted, reply);
    }
    if (next != EnvelopeExchange::Next::kGroup) break;
  }
  d.result = envelope.Result();
  d.refused = envelope.Refused();
  d.decided = envelope.Decided();
  if (const std::string* command = envelope.Unanswered()) d.unanswered = *command;
  return d;
}

const std::string kFrom = "MAIL FROM:<a@x.org>";
const Lines kTwo = {"<b@x.org>", "<c@x.org>"};

struct Case {
  const char* name;
  bool pipelined;
  Lines replies;
  Lines wire;
  std::int32_t result;
  std::vector<TRefusedRecipient> refused;
};

TEST(EnvelopeExchange, SendsOneByOneOrAsOneGroupAndTheFirstRefusalDecides) {
  const std::vector<Case> cases = {
      {"one by one, accepted", false, {"250 ok", "250 ok", "251 forwarded"},
       {"> " + kFrom, "< 250 ok", "> RCPT TO:<b@x.org>", "< 250 ok", "> RCPT TO:<c@x.org>", "< 251 forwarded"}, 0, {}},
      {"pipelined, accepted", true, {"250 ok", "250 ok", "250 ok"},
       {"> " + kFrom, "> RCPT TO:<b@x.org>", "> RCPT TO:<c@x.org>", "< 250 ok", "< 250 ok", "< 250 ok"}, 0, {}},
      // One by one, nothing follows a refused MAIL FROM.
      {"one by one, MAIL FROM refused", false, {"550 5.7.1 no"}, {"> " + kFrom, "< 550 5.7.1 no"}, 550, {}},
      // Pipelined the recipients' replies follow, and say nothing of them.
      {"pipelined, MAIL FROM refused", true, {"550 5.7.1 no", "250 ok", "550 no such user"},
       {"> " + kFrom, "> RCPT TO:<b@x.org>", "> RCPT TO:<c@x.org>", "< 550 5.7.1 no", "< 250 ok", "< 550 no such user"},
       550, {}},
      {"pipelined, MAIL FROM refused for now", true, {"451 4.3.0 later", "250 ok", "250 ok"},
       {"> " + kFrom, "> RCPT TO:<b@x.org>", "> RCPT TO:<c@x.org>", "< 451 4.3.0 later", "< 250 ok", "< 250 ok"}, 451, {}},
      // Every recipient is sent and answered; the first refusal decides.
      {"one by one, both recipients refused", false, {"250 ok", "450 busy", "550 unknown"},
       {"> " + kFrom, "< 250 ok", "> RCPT TO:<b@x.org>", "< 450 busy", "> RCPT TO:<c@x.org>", "< 550 unknown"}, 450,
       {{"<b@x.org>", "450 busy", 450}, {"<c@x.org>", "550 unknown", 550}}},
      {"pipelined, the second recipient refused", true, {"250 ok", "250 ok", "550 unknown"},
       {"> " + kFrom, "> RCPT TO:<b@x.org>", "> RCPT TO:<c@x.org>", "< 250 ok", "< 250 ok", "< 550 unknown"}, 550,
       {{"<c@x.org>", "550 unknown", 550}}},
      {"251 refuses MAIL FROM", false, {"251 what"}, {"> " + kFrom, "< 251 what"}, 251, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Dialogue d = Converse(kFrom, kTwo, c.pipelined, c.replies);
    EXPECT_EQ(d.wire, c.wire);
    EXPECT_EQ(d.result, c.result);
    EXPECT_EQ(d.refused, c.refused);
    EXPECT_TRUE(d.decided);
    EXPECT_FALSE(d.unanswered);
  }
}

// A server that closes at any point: the command left without its reply
// is known, and a refusal already in still decides.
TEST(EnvelopeExchange, AServerThatStopsAnsweringAtEveryPointLeavesItsCommandUnanswered) {
  const Lines all = {kFrom, "RCPT TO:<b@x.org>", "RCPT TO:<c@x.org>"};
  for (const bool pipelined : {false, true}) {
    for (std::size_t answered = 0; answered < all.size(); ++answered) {
      SCOPED_TRACE(std::string(pipelined ? "pipelined, " : "one by one, ") + std::to_string(answered) + " answered");
      const Lines replies(answered, "250 ok");
      const Dialogue d = Converse(kFrom, kTwo, pipelined, replies);
      EXPECT_FALSE(d.decided);
      EXPECT_EQ(d.unanswered, all[answered]);
      EXPECT_EQ(d.result, 0);
      // One by one, nothing goes before the reply it waits for.
      const std::size_t sent = pipelined ? all.size() : answered + 1;
      EXPECT_EQ(d.wire.size(), sent + answered);
    }
  }
  const Dialogue refused_then_cut = Converse(kFrom, kTwo, true, {"250 ok", "550 unknown"});
  EXPECT_EQ(refused_then_cut.result, 550);
  EXPECT_EQ(refused_then_cut.unanswered, "RCPT TO:<c@x.org>");
}

TEST(EnvelopeExchange, RecipientsAloneForTheRcptToRequest) {
  const Dialogue d = Converse(std::nullopt, kTwo, false, {"550 unknown", "250 ok"});
  EXPECT_EQ(d.wire, (Lines{"> RCPT TO:<b@x.org>", "< 550 unknown", "> RCPT TO:<c@x.org>", "< 250 ok"}));
  EXPECT_EQ(d.result, 550);
  EXPECT_EQ(d.refused, (std::vector<TRefusedRecipient>{{"<b@x.org>", "550 unknown", 550}}));
  // 251 accepts a recipient.
  EXPECT_EQ(Converse(std::nullopt, {"<b@x.org>"}, false, {"251 forwarded"}).result, 0);
}

}  // namespace
}  // namespace tessiva::smtp
