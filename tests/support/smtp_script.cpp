/*
 * Builds scripts as plain lists of steps and puts steps into words; nothing here touches a socket.
 * Each builder method appends to steps_ and returns the same object, so the order of the calls is
 * the order of the dialogue. The static functions grow out of one another: Offering makes the
 * opening, UpToData goes on to DATA, and HappyPath finishes the session. DescribeStep turns any
 * step into text through one visitor.
 */
#include "support/smtp_script.h"


namespace tessiva::test {

// Compares without regard to line endings, so the caller passes the line with its CR LF taken off.
// Case counts: "ehlo me" does not match the prefix "EHLO ".
bool LineMatch::Matches(std::string_view line) const {
  switch (kind) {
    case Kind::kExact:
      return line == text;
    case Kind::kPrefix:
      return line.starts_with(text);
    case Kind::kAny:
      return true;
  }
  // Reached only if kind holds a value outside the enum; such a match accepts nothing.
  return false;
}

// This wording ends up in script errors, and the server's tests compare it literally, as in
// expected "HELO me".
std::string LineMatch::Describe() const {
  switch (kind) {
    case Kind::kExact:
      return "\"" + text + "\"";
    case Kind::kPrefix:
      return "a line starting with \"" + text + "\"";
    case Kind::kAny:
      return "any line";
  }
  return "?";
}

LineMatch Exactly(std::string line) { return LineMatch{LineMatch::Kind::kExact, std::move(line)}; }
LineMatch StartsWith(std::string prefix) { return LineMatch{LineMatch::Kind::kPrefix, std::move(prefix)}; }
LineMatch AnyLine() { return LineMatch{LineMatch::Kind::kAny, {}}; }

SmtpScript& SmtpScript::Reply(std::string_view line) { return Send(std::string(line) + "\r\n"); }

// Joined first and sent as one piece; separate Reply calls would make a Send step for each line.
SmtpScript& SmtpScript::Reply(std::initializer_list<std::string_view> lines) {
  std::string joined;
  for (std::string_view line : lines) {
    joined += line;
    joined += "\r\n";
  }
  return Send(std::move(joined));
}

SmtpScript& SmtpScript::Send(std::string bytes) {
  // With a single piece there is nothing for the pause to separate, so it is zero.
  steps_.emplace_back(script_step::Send{{std::move(bytes)}, std::chrono::milliseconds(0)});
  return *this;
}

SmtpScript& SmtpScript::SendInPieces(std::vector<std::string> pieces, std::chrono::milliseconds pause) {
  steps_.emplace_back(script_step::Send{std::move(pieces), pause});
  return *this;
}

SmtpScript& SmtpScript::Expect(LineMatch match) {
  steps_.emplace_back(script_step::Expect{std::move(match)});
  return *this;
}

SmtpScript& SmtpScript::Answer(LineMatch match, std::string_view reply_line) {
  return Expect(std::move(match)).Reply(reply_line);
}

SmtpScript& SmtpScript::Pause(std::chrono::milliseconds duration) {
  steps_.emplace_back(script_step::Pause{duration});
  return *this;
}

SmtpScript& SmtpScript::ReceiveMessage(Keep keep) {
  // The empty function means that there is no action, and the 0 beside it then has no meaning.
  steps_.emplace_back(script_step::ReceiveMessage{keep, 0, {}});
  return *this;
}

// This form keeps the message's bytes; an action cannot be combined with Keep::kSizesOnly here.
SmtpScript& SmtpScript::ReceiveMessage(std::size_t action_after, std::function<void()> action) {
  steps_.emplace_back(script_step::ReceiveMessage{Keep::kBytes, action_after, std::move(action)});
  return *this;
}

SmtpScript& SmtpScript::CloseAfterDataBytes(std::size_t bytes) {
  steps_.emplace_back(script_step::CloseAfterDataBytes{bytes});
  return *this;
}

SmtpScript& SmtpScript::Silence() {
  steps_.emplace_back(script_step::Silence{});
  return *this;
}

SmtpScript& SmtpScript::Close() {
  steps_.emplace_back(script_step::Close{});
  return *this;
}

SmtpScript& SmtpScript::StartTls(std::string certificate, std::string max_version) {
  steps_.emplace_back(script_step::StartTls{std::move(certificate), std::move(max_version)});
  return *this;
}

SmtpScript& SmtpScript::CloseOnInput() {
  steps_.emplace_back(script_step::CloseOnInput{});
  return *this;
}

SmtpScript SmtpScript::Greeted() { return Offering({}); }

SmtpScript SmtpScript::Offering(const std::vector<std::string>& extensions) {
  SmtpScript script;
  script.Reply("220 localhost test SMTP server ready").Expect(StartsWith("EHLO "));
  // The first line is also the last when nothing is offered, so it then takes the space that ends
  // a reply instead of the dash.
  std::string reply = extensions.empty() ? "250 localhost\r\n" : "250-localhost\r\n";
  for (std::size_t i = 0; i < extensions.size(); ++i) {
    // With two extensions, i = 0 gives "250-" and i = 1 gives "250 ": only the last line may have
    // the space, or a client would stop reading early.
    reply += (i + 1 < extensions.size() ? "250-" : "250 ") + extensions[i] + "\r\n";
  }
  return script.Send(std::move(reply));
}

SmtpScript SmtpScript::HeloOnly() {
  SmtpScript script;
  script.Reply("220 localhost test SMTP server ready")
      .Answer(StartsWith("EHLO "), "502 command not implemented")
      .Answer(StartsWith("HELO "), "250 localhost");
  return script;
}

// Ends on an Expect with no answer, so the caller's next step decides what DATA gets: HappyPath
// adds a 354, other scripts may close. With recipients at 0 no RCPT TO is expected, and one that
// is sent fails to match "DATA".
SmtpScript SmtpScript::UpToData(int recipients) {
  SmtpScript script = Greeted();
  script.Answer(StartsWith("MAIL FROM:"), "250 sender ok");
  for (int i = 0; i < recipients; ++i) script.Answer(StartsWith("RCPT TO:"), "250 recipient ok");
  script.Expect("DATA");
  return script;
}

SmtpScript SmtpScript::HappyPath(int recipients) {
  SmtpScript script = UpToData(recipients);
  script.Reply("354 end data with <CR><LF>.<CR><LF>")
      .ReceiveMessage()
      .Reply("250 message accepted")
      .Answer("QUIT", "221 bye")
      .Close();
  return script;
}

SmtpScript SmtpScript::RefusedGreeting() {
  SmtpScript script;
  script.Reply("554 no service here").Close();
  return script;
}

namespace {

// Escapes CR and LF only, to keep a description on one line; other bytes, NUL included, pass
// through unchanged.
std::string Printable(std::string_view bytes) {
  std::string shown;
  for (char c : bytes) {
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else {
      shown += c;
    }
  }
  return shown;
}

// Has an overload for each alternative of ScriptStep; std::visit does not compile if a new kind of
// step is added without one.
struct StepDescriber {
  std::string operator()(const script_step::Send& step) const {
    // The pieces are shown joined, with only their number telling of the cuts: {"25", "0 ok"}
    // reads as send in 2 pieces "250 ok".
    std::string text = step.pieces.size() == 1 ? "send" : "send in " + std::to_string(step.pieces.size()) + " pieces";
    std::string joined;
    for (const std::string& piece : step.pieces) joined += piece;
    return text + " \"" + Printable(joined) + "\"";
  }
  std::string operator()(const script_step::Expect& step) const { return "expect " + step.match.Describe(); }
  std::string operator()(const script_step::Pause& step) const {
    return "pause " + std::to_string(step.duration.count()) + " ms";
  }
  std::string operator()(const script_step::ReceiveMessage& step) const {
    // The action decides the wording, not action_after, which may be 0 with an action present.
    return step.action ? "receive message, acting after " + std::to_string(step.action_after) + " bytes"
                       : "receive message";
  }
  std::string operator()(const script_step::CloseAfterDataBytes& step) const {
    return "close after " + std::to_string(step.bytes) + " bytes of data";
  }
  std::string operator()(const script_step::Silence&) const { return "silence"; }
  std::string operator()(const script_step::Close&) const { return "close"; }
  std::string operator()(const script_step::StartTls& step) const {
    return "TLS with " + step.certificate + (step.max_version.empty() ? "" : ", TLS " + step.max_version + " at most");
  }
  std::string operator()(const script_step::CloseOnInput&) const { return "close on input"; }
};

}  // namespace

std::string DescribeStep(const ScriptStep& step) { return std::visit(StepDescriber{}, step); }

}  // namespace tessiva::test
