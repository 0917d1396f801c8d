// The SASL mechanisms as exchanges of lines, and the choice among them.
#include "smtp/sasl.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "smtp/base64.h"
#include "smtp/sasl_scram.h"
#include "smtp/smtp_exception.h"

namespace tessiva::smtp {
namespace {

using platform::SecretString;

// What a step sent: the wire bytes and the console's form.
struct Sent {
  std::string bytes;
  std::string display;
  // Both members are compared, so a single EXPECT_EQ catches a wrong byte on the wire as well as a
  // mask that let something through.
  bool operator==(const Sent&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and prints both forms when a comparison
// fails.
std::ostream& operator<<(std::ostream& out, const Sent& sent) {
  return out << '"' << sent.bytes << "\" shown as \"" << sent.display << '"';
}

// Unwraps a step that must have sent something. On a SaslFailure it records a non-fatal test
// failure and returns an empty Sent, so the caller runs on. Calling it and dropping the result
// still checks that the step did not fail.
Sent Line(SaslStep step) {
  if (const auto* failure = std::get_if<SaslFailure>(&step)) {
    ADD_FAILURE() << "failed: " << failure->text;
    return {};
  }
  const SaslLine& line = std::get<SaslLine>(step);
  // The bytes are copied into a string because step is this function's own parameter, and a view
  // into it would dangle after the return.
  return {std::string(line.bytes.View()), line.display};
}

// The counterpart of Line for a step that must fail. If a line was sent instead, the test is
// already marked as failed by the time the default SaslFailure goes back, so a kind that happens
// to match cannot hide it.
SaslFailure Failure(SaslStep step) {
  if (const auto* failure = std::get_if<SaslFailure>(&step)) return *failure;
  ADD_FAILURE() << "sent \"" << std::get<SaslLine>(step).bytes.View() << "\" where a failure was expected";
  return {};
}

std::string B64(std::string_view text) { return EncodeBase64(text); }

// Text that is not base64 becomes a marker no test expects, so the mismatch shows up in the
// comparison and no empty optional is dereferenced.
std::string Decoded(std::string_view text) { return DecodeBase64(text).value_or("(not base64)"); }

// Builds the mechanism through the factory. SCRAM made this way draws its own nonce, so tests that
// need fixed bytes use RfcScram instead.
std::unique_ptr<SaslMechanism> Make(SaslMechanismId id, std::string_view user, std::string_view secret) {
  return MakeSaslMechanism(id, user, SecretString(secret));
}

// RFC 7677, section 3.
constexpr std::string_view kRfcNonce = "rOprNGfwEbeRWgbNEkqO";
// The server's nonce starts with the client's nonce and adds its own part; the client refuses
// anything else. The count of 4096 is also the lowest one it accepts.
constexpr std::string_view kRfcServerFirst =
    "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";
// The signature depends on the password, the salt, the count and the messages exchanged, nonce
// included. It matches only when the client sends exactly kRfcNonce.
constexpr std::string_view kRfcServerFinal = "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=";

// Passes the nonce in rather than drawing it, which makes the whole exchange repeatable byte for
// byte.
ScramSha256Mechanism RfcScram(std::string_view user = "user") {
  return ScramSha256Mechanism(user, SecretString("pencil"), std::string(kRfcNonce));
}

// The response is a NUL, the user, another NUL and the password in base64. The empty part before
// the first NUL is the authorization identity that was left out.
TEST(SaslMechanismTest, PlainSendsItsInitialResponseMasked) {
  // RFC 4616's example credentials, without an authorization identity.
  const auto plain = Make(SaslMechanismId::kPlain, "tim", "tanstaaftanstaaf");
  EXPECT_EQ(Line(plain->Start()), (Sent{"AUTH PLAIN AHRpbQB0YW5zdGFhZnRhbnN0YWFm", "AUTH PLAIN ****"}));
  // An empty result means that the server's success reply may be believed. PLAIN has nothing from
  // the server to verify.
  EXPECT_EQ(plain->Finish(), std::nullopt);
  // Start has already spent the only response, so even an empty challenge has no answer left.
  EXPECT_EQ(Failure(plain->Answer("")).kind, SaslFailureKind::kMalformedChallenge);
}

// The two prompts are base64 of "Username:" and "Password:". The user name is masked as well as
// the password, while the opening command is shown whole because it carries neither.
TEST(SaslMechanismTest, LoginAnswersTwoPromptsMasked) {
  const auto login = Make(SaslMechanismId::kLogin, "tim", "tanstaaftanstaaf");
  EXPECT_EQ(Line(login->Start()), (Sent{"AUTH LOGIN", "AUTH LOGIN"}));
  EXPECT_EQ(Line(login->Answer("VXNlcm5hbWU6")), (Sent{"dGlt", "****"}));
  EXPECT_EQ(Line(login->Answer("UGFzc3dvcmQ6")), (Sent{"dGFuc3RhYWZ0YW5zdGFhZg==", "****"}));
  EXPECT_EQ(login->Finish(), std::nullopt);
  // After both answers a third prompt is refused, though its text is one that was answered a
  // moment ago; otherwise the password would go out a second time.
  EXPECT_EQ(Failure(login->Answer("UGFzc3dvcmQ6")).kind, SaslFailureKind::kMalformedChallenge);
}

// The answer is base64 of the user, a blank and the HMAC-MD5 of the decoded challenge, keyed with
// the password and written as 32 hex digits. The password itself does not cross the wire.
TEST(SaslMechanismTest, CramMd5AnswersRfc2195sExample) {
  const auto cram = Make(SaslMechanismId::kCramMd5, "tim", "tanstaaftanstaaf");
  EXPECT_EQ(Line(cram->Start()), (Sent{"AUTH CRAM-MD5", "AUTH CRAM-MD5"}));
  EXPECT_EQ(Line(cram->Answer(B64("<1896.697170952@postoffice.reston.mci.net>"))),
            (Sent{"dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw", "****"}));
  EXPECT_EQ(Decoded("dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw"), "tim b913a602c7eda7a495b4e6e7334d3890");
  // One challenge is all an exchange has; a second one, though well formed, gets no digest.
  EXPECT_EQ(Failure(cram->Answer(B64("<again@example.com>"))).kind, SaslFailureKind::kMalformedChallenge);
}

// The three challenges are an empty one, one with characters outside the alphabet, and "PDE4OTY",
// seven characters that would read "<1896" if the closing "=" were there. Padding is therefore
// required.
TEST(SaslMechanismTest, CramMd5RefusesABadChallenge) {
  for (const std::string challenge : {"", "not base64!", "PDE4OTY"}) {
    // A mechanism that has failed answers nothing more, so each challenge needs a fresh one.
    const auto cram = Make(SaslMechanismId::kCramMd5, "tim", "tanstaaftanstaaf");
    Line(cram->Start());
    const SaslFailure failure = Failure(cram->Answer(challenge));
    EXPECT_EQ(failure.kind, SaslFailureKind::kMalformedChallenge) << challenge;
    EXPECT_NE(failure.text.find("CRAM-MD5"), std::string::npos) << failure.text;
  }
}

TEST(SaslMechanismTest, Xoauth2SendsTheTokenAndAnswersItsJsonErrorWithAnEmptyLine) {
  const auto oauth =
      Make(SaslMechanismId::kXoauth2, "someuser@example.com", "ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg");
  const Sent start = Line(oauth->Start());
  EXPECT_EQ(start, (Sent{"AUTH XOAUTH2 dXNlcj1zb21ldXNlckBleGFtcGxlLmNvbQFhdXRoPUJlYXJlciB5YTI5LnZGOWRmdDRxbVRjMk52Y"
                         "jNSbGNrQmhkSFJoZG1semRHRXVZMjl0Q2cBAQ==",
                         "AUTH XOAUTH2 ****"}));
  // The 13 skips "AUTH XOAUTH2 ". In the expected text the literal is split after \x01 because a
  // hex escape takes in every hex digit that follows, and the "a" of "auth" is one.
  EXPECT_EQ(Decoded(start.bytes.substr(13)),
            "user=someuser@example.com\x01" "auth=Bearer ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg\x01\x01");

  const std::string error = R"({"status":"401","schemes":"bearer","scope":"https://mail.google.com/"})";
  // The JSON error is no failure of the exchange. The client owes the server a line before the
  // final refusal can come, and for XOAUTH2 that line is empty.
  EXPECT_EQ(Line(oauth->Answer(B64(error))), (Sent{"", ""}));
  // The error is kept in decoded form, so that the reason can be told after the server's bare
  // refusal.
  EXPECT_EQ(oauth->ServerMessage(), error);
  // The server's 535 follows; a second challenge has no answer.
  EXPECT_EQ(Failure(oauth->Answer(B64(error))).kind, SaslFailureKind::kMalformedChallenge);
}

// The user name sits in a comma-separated header, so "=" goes as "=3D" and "," as "=2C": "a=b,c"
// becomes "a=3Db=2Cc". An empty user still sends "a=" with nothing behind it.
TEST(SaslMechanismTest, OauthbearerSendsTheTokenAndEndsAnErrorWithALoneControlA) {
  struct Case {
    std::string user;
    std::string gs2_name;  // "=" and "," escaped (RFC 5801)
  };
  const std::vector<Case> cases = {
      {"user@example.com", "user@example.com"},
      {"a=b,c", "a=3Db=2Cc"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    const auto oauth = Make(SaslMechanismId::kOauthbearer, c.user, "vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==");
    const Sent start = Line(oauth->Start());
    ASSERT_TRUE(start.bytes.starts_with("AUTH OAUTHBEARER "));
    EXPECT_EQ(start.display, "AUTH OAUTHBEARER ****");
    // The 17 skips "AUTH OAUTHBEARER ". The token's own "==" must come through untouched, since
    // the token is sent as given inside the encoded response.
    EXPECT_EQ(Decoded(start.bytes.substr(17)),
              "n,a=" + c.gs2_name + ",\x01" "auth=Bearer vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==\x01\x01");

    // RFC 7628, 3.2.2: the error, answered with ^A alone; the 535 follows.
    const std::string error = R"({"status":"invalid_token","scope":"example_scope","openid-configuration":"x"})";
    // "AQ==" is the single byte 0x01 in base64. It holds nothing of the credentials, so it is
    // displayed unmasked.
    EXPECT_EQ(Line(oauth->Answer(B64(error))), (Sent{"AQ==", "AQ=="}));
    EXPECT_EQ(Decoded("AQ=="), "\x01");
    EXPECT_EQ(oauth->ServerMessage(), error);
    EXPECT_EQ(Failure(oauth->Answer(B64(error))).kind, SaslFailureKind::kMalformedChallenge);
  }
  // An error that is not base64 is shown as it came, made printable.
  const auto odd = Make(SaslMechanismId::kOauthbearer, "u", "t");
  Line(odd->Start());
  // Unlike CRAM-MD5, a challenge that does not decode is still taken as the server's error and
  // answered. Its text may reach a display, so the control character 0x7f is replaced by "?".
  EXPECT_EQ(Line(odd->Answer("not base64 \x7f")), (Sent{"AQ==", "AQ=="}));
  EXPECT_EQ(odd->ServerMessage(), "not base64 ?");
  // A token too long for the command line waits for the empty challenge.
  const auto held = Make(SaslMechanismId::kOauthbearer, "u", std::string(400, 't'));
  // With 19 bytes before the token and 2 behind it, the response is 421 bytes, or 564 in base64,
  // longer than a command line may be. Start therefore sends the bare mechanism name, which needs
  // no mask.
  EXPECT_EQ(Line(held->Start()), (Sent{"AUTH OAUTHBEARER", "AUTH OAUTHBEARER"}));
  const Sent response = Line(held->Answer(""));
  // On a line of its own the response has no command in front of it, so the display is the mask
  // alone.
  EXPECT_EQ(response.display, "****");
  EXPECT_EQ(Decoded(response.bytes), "n,a=u,\x01" "auth=Bearer " + std::string(400, 't') + "\x01\x01");
}

TEST(SaslMechanismTest, AResponseTooLongForTheCommandLineWaitsForAnEmptyChallenge) {
  // "AUTH XOAUTH2 " and the base64 of 20 + 1 + |token| bytes: 509 bytes
  // with a token of 351, within SMTP's 510 a command; 513 with 352.
  const auto fitting = Make(SaslMechanismId::kXoauth2, "u", std::string(351, 't'));
  const Sent fitted = Line(fitting->Start());
  // 21 + 351 = 372 bytes make exactly 124 groups of three, so 496 characters, and the 13 of "AUTH
  // XOAUTH2 " bring it to 509. One byte more opens another group of four characters, which is why
  // the next length is 513 and no token lands on 510.
  EXPECT_EQ(fitted.bytes.size(), 509u);
  EXPECT_EQ(fitted.display, "AUTH XOAUTH2 ****");

  const std::string token(352, 't');
  const auto oauth = Make(SaslMechanismId::kXoauth2, "u", token);
  EXPECT_EQ(Line(oauth->Start()), (Sent{"AUTH XOAUTH2", "AUTH XOAUTH2"}));
  const Sent response = Line(oauth->Answer(" "));  // blanks around a challenge do not count
  EXPECT_EQ(response.display, "****");
  EXPECT_EQ(Decoded(response.bytes), "user=u\x01" "auth=Bearer " + token + "\x01\x01");
  // Holding the response back only delays the exchange by one step: the error that follows is
  // answered with the empty line as usual.
  EXPECT_EQ(Line(oauth->Answer(B64("{}"))), (Sent{"", ""}));

  // The held-back response answers only the empty challenge.
  const auto refused = Make(SaslMechanismId::kXoauth2, "u", token);
  Line(refused->Start());
  // The error JSON arrives where the empty challenge was due. Answering it with the token, or with
  // the empty line that acknowledges an error, would both be out of step.
  EXPECT_EQ(Failure(refused->Answer(B64("{}"))).kind, SaslFailureKind::kMalformedChallenge);
}

// Failure has to be a final state. If a mechanism stayed where it was, the next challenge would be
// accepted and would draw out the very response that was withheld, the held-back token for
// instance.
TEST(SaslMechanismTest, AfterAFailureNoChallengeIsAnswered) {
  // Each mechanism fails at a challenge; the server goes on as if it had
  // not, with the challenge the mechanism would have taken next.
  struct Case {
    const char* name;
    std::unique_ptr<SaslMechanism> mechanism;
    // The challenge that makes the mechanism fail.
    std::string refused;
    // The challenge that would have been right in its place, so only the earlier failure can be
    // the reason for refusing it.
    std::string next;
  };
  // A plain array, since the unique_ptr makes Case move-only and a vector would have to copy its
  // elements out of the initializer list.
  Case cases[] = {
      {"SCRAM-SHA-256's first message held back, a challenge where the empty one was due",
       std::make_unique<ScramSha256Mechanism>(std::string(400, 'u'), SecretString("pencil"), std::string(kRfcNonce)),
       B64("x"), B64(kRfcServerFirst)},
      {"XOAUTH2's response held back", Make(SaslMechanismId::kXoauth2, "u", std::string(352, 't')), B64("{}"), ""},
      {"CRAM-MD5 and a challenge that is not base64", Make(SaslMechanismId::kCramMd5, "tim", "tanstaaftanstaaf"),
       "not base64!", B64("<1896.697170952@postoffice.reston.mci.net>")},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Line(c.mechanism->Start());
    EXPECT_EQ(Failure(c.mechanism->Answer(c.refused)).kind, SaslFailureKind::kMalformedChallenge);
    EXPECT_EQ(Failure(c.mechanism->Answer(c.next)).kind, SaslFailureKind::kMalformedChallenge);
  }
}

// Each mechanism separates its fields with a byte that a field must not contain: NUL for PLAIN,
// 0x01 for the two OAuth ones. With "ti\0m" as the user, PLAIN's receiver would split the fields
// in the wrong place. The s suffix keeps the whole length of a literal with a NUL inside, which
// would otherwise end there.
TEST(SaslMechanismTest, CredentialsThatAMechanismCannotCarry) {
  using namespace std::string_literals;
  struct Case {
    SaslMechanismId id;
    std::string user;
    std::string secret;
  };
  const std::vector<Case> cases = {
      {SaslMechanismId::kPlain, "ti\0m"s, "secret"},
      {SaslMechanismId::kPlain, "tim", "sec\0ret"s},
      {SaslMechanismId::kXoauth2, "ti\x01m", "secret"},
      {SaslMechanismId::kXoauth2, "tim", "sec\x01ret"},
      {SaslMechanismId::kOauthbearer, "ti\x01m", "secret"},
      {SaslMechanismId::kOauthbearer, "tim", "sec\x01ret"},
      {SaslMechanismId::kScramSha256, "ti\0m"s, "secret"},
  };
  for (const Case& c : cases) {
    // The refusal comes from Start, before a single byte of the login has been sent.
    const SaslFailure failure = Failure(Make(c.id, c.user, c.secret)->Start());
    EXPECT_EQ(failure.kind, SaslFailureKind::kUnusableCredentials) << failure.text;
    // Every secret in the table begins with "sec", and so does the word "secret", so the failure's
    // text may contain neither the value nor that word.
    EXPECT_EQ(failure.text.find("sec"), std::string::npos) << failure.text;
  }
}

// With the nonce fixed, both client messages can be compared to the last byte, the proof included.
TEST(ScramSha256Test, Rfc7677ExchangeByteForByte) {
  ScramSha256Mechanism scram = RfcScram();
  const std::string client_first = "AUTH SCRAM-SHA-256 biwsbj11c2VyLHI9ck9wck5HZndFYmVSV2diTkVrcU8=";
  EXPECT_EQ(Line(scram.Start()), (Sent{client_first, client_first}));  // holds no secret
  // The 19 skips "AUTH SCRAM-SHA-256 ".
  EXPECT_EQ(Decoded(client_first.substr(19)), "n,,n=user,r=rOprNGfwEbeRWgbNEkqO");

  const Sent client_final = Line(scram.Answer(B64(kRfcServerFirst)));
  EXPECT_EQ(client_final.display, "****");
  // "biws" is base64 of "n,,", the header that opened the first message, repeated so that the
  // proof covers it. The nonce is the joined one from the server, and p= carries the proof, for
  // which the whole line is masked.
  EXPECT_EQ(Decoded(client_final.bytes),
            "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,"
            "p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=");

  // The signature has been checked when the empty line goes out; a wrong one gives a failure here
  // instead.
  EXPECT_EQ(Line(scram.Answer(B64(kRfcServerFinal))), (Sent{"", ""}));
  // For SCRAM this holds only once the server's signature was verified.
  EXPECT_EQ(scram.Finish(), std::nullopt);
  EXPECT_EQ(Failure(scram.Answer(B64(kRfcServerFinal))).kind, SaslFailureKind::kMalformedChallenge);
}

// SCRAM proves both sides: only a server that knows the password's keys can sign the exchange. A
// reply of success counts for nothing without that signature.
TEST(ScramSha256Test, AServerThatDoesNotProveItselfFails) {
  struct Case {
    std::string server_final;  // none: the server says 235 at once
    SaslFailureKind kind;
  };
  // A value that decodes but differs is kServerNotVerified; one that does not decode, or a message
  // with neither v= nor e=, is kMalformedChallenge. The prefix decodes to 24 of the signature's 32
  // bytes and "v=" to none, so a comparison that ran only over the bytes received would accept
  // both.
  const std::vector<Case> cases = {
      // One bit of the signature flipped ("6rri" -> "6rrj").
      {"v=6rrjTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=", SaslFailureKind::kServerNotVerified},
      // The signature of another password, the length right.
      {"v=" + B64(std::string(32, 'x')), SaslFailureKind::kServerNotVerified},
      {"v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4", SaslFailureKind::kMalformedChallenge},  // not base64
      {"v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5n", SaslFailureKind::kServerNotVerified},  // a prefix of it
      {"v=", SaslFailureKind::kServerNotVerified},
      {"e=invalid-proof", SaslFailureKind::kServerError},
      {"x=1", SaslFailureKind::kMalformedChallenge},
      {"", SaslFailureKind::kMalformedChallenge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server_final);
    ScramSha256Mechanism scram = RfcScram();
    Line(scram.Start());
    Line(scram.Answer(B64(kRfcServerFirst)));
    // The signature ends up in base64 twice: once as the value of v= and once more with the whole
    // message as a challenge.
    const SaslFailure failure = Failure(scram.Answer(B64(c.server_final)));
    EXPECT_EQ(failure.kind, c.kind) << failure.text;
    // Nothing goes on after a failure, not even a success reply.
    EXPECT_TRUE(scram.Finish().has_value());
  }

  ScramSha256Mechanism refused = RfcScram();
  Line(refused.Start());
  Line(refused.Answer(B64(kRfcServerFirst)));
  // The server's own error word belongs in the text, as it is the only reason the server gives.
  EXPECT_NE(Failure(refused.Answer(B64("e=invalid-proof"))).text.find("invalid-proof"), std::string::npos);

  // 235 before the server's signature came.
  ScramSha256Mechanism early = RfcScram();
  Line(early.Start());
  Line(early.Answer(B64(kRfcServerFirst)));
  // Here no challenge has failed. Finish alone must notice that the signature is still
  // outstanding.
  const std::optional<SaslFailure> failure = early.Finish();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->kind, SaslFailureKind::kServerNotVerified);
}

// Every case ends as kMalformedChallenge, so the kind cannot tell which rule refused the message.
// The text can, and a case refused for the wrong reason fails.
TEST(ScramSha256Test, MalformedServerFirstMessagesEndTheExchange) {
  const std::string nonce = "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0";
  const std::string salt = "s=W22ZaJ0SNY7soEsUEjb6gQ==";
  struct Case {
    std::string message;
    std::string text;  // a part of the failure's text
  };
  // The attributes have a fixed order: nonce, salt, count. One case drops the "=" after "r",
  // another leaves a comma at the end. The counts 4095 and 1000001 lie one beyond each limit, and
  // 4294967297 would wrap to 1 in 32 bits and be reported as too low rather than too high. The
  // upper limit bounds the work a server can ask for, as each iteration is another HMAC.
  const std::vector<Case> cases = {
      {"", "not a list of attributes"},
      {nonce + ",," + salt + ",i=4096", "not a list of attributes"},
      {nonce + "," + salt + ",i=4096,", "not a list of attributes"},
      {"r" + nonce.substr(2) + "," + salt, "not a list of attributes"},
      {"m=ext," + nonce + "," + salt + ",i=4096", "extension (m=)"},
      {salt + "," + nonce + ",i=4096", "nonce (r=)"},
      {"r=,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096", "does not begin with the client's nonce"},
      {"r=XOprNGfwEbeRWgbNEkqO%hvYDpWUa2,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096", "does not begin with the client's nonce"},
      {"r=rOprNGfwEbeRWgbNEkq,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096", "does not begin with the client's nonce"},
      {"r=rOprNGfwEbeRWgbNEkqO,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096", "adds nothing"},
      {"r=rOprNGfwEbeRWgbNEkqO\x7f,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096", "characters that a nonce may not hold"},
      {"r=rOprNGfwEbeRWgbNEkqO abc,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096", "characters that a nonce may not hold"},
      {nonce + ",i=4096", "no salt (s=)"},
      {nonce, "no salt (s=)"},
      {nonce + ",s=W22ZaJ0SNY7soEsUEjb6gQ=,i=4096", "salt (s=) is not valid base64"},
      {nonce + ",s=,i=4096", "salt (s=) is empty"},
      {nonce + "," + salt, "no iteration count (i=)"},
      {nonce + "," + salt + ",x=4096", "no iteration count (i=)"},
      {nonce + "," + salt + ",i=", "not a positive number"},
      {nonce + "," + salt + ",i=04096", "not a positive number"},
      {nonce + "," + salt + ",i=-4096", "not a positive number"},
      {nonce + "," + salt + ",i=+4096", "not a positive number"},
      {nonce + "," + salt + ",i=4096x", "not a positive number"},
      {nonce + "," + salt + ",i=0x1000", "not a positive number"},
      {nonce + "," + salt + ",i=0", "not a positive number"},
      {nonce + "," + salt + ",i=1", "below the least of 4096"},
      {nonce + "," + salt + ",i=4095", "below the least of 4096"},
      {nonce + "," + salt + ",i=1000001", "above the most of 1000000"},
      {nonce + "," + salt + ",i=4294967297", "above the most of 1000000"},  // 2^32 + 1
      {nonce + "," + salt + ",i=99999999999999999999999999", "above the most of 1000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ScramSha256Mechanism scram = RfcScram();
    Line(scram.Start());
    const SaslFailure failure = Failure(scram.Answer(B64(c.message)));
    EXPECT_EQ(failure.kind, SaslFailureKind::kMalformedChallenge);
    EXPECT_NE(failure.text.find(c.text), std::string::npos) << failure.text;
    EXPECT_EQ(failure.text.find("pencil"), std::string::npos);
    // Even the genuine signature is refused now, because the exchange ended with the first
    // failure.
    EXPECT_EQ(Failure(scram.Answer(B64(kRfcServerFinal))).kind, SaslFailureKind::kMalformedChallenge);
  }

  ScramSha256Mechanism not_base64 = RfcScram();
  Line(not_base64.Start());
  // The message itself, not encoded, holds characters such as "%" that base64 does not have.
  EXPECT_NE(Failure(not_base64.Answer(std::string(kRfcServerFirst))).text.find("not valid base64"), std::string::npos);
}

TEST(ScramSha256Test, ExtensionsAfterTheCountAreAllowed) {
  // Not the RFC's message, so the proof differs; the exchange goes on.
  ScramSha256Mechanism scram = RfcScram();
  Line(scram.Start());
  const Sent client_final = Line(scram.Answer(B64(std::string(kRfcServerFirst) + ",x=future")));
  // The check stops at "p=", since the proof covers the server's message with its extension. It
  // also shows that the extension is not echoed: the proof follows the nonce directly.
  EXPECT_TRUE(Decoded(client_final.bytes).starts_with("c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,p="));
}

// An unescaped comma would end the name and start a new attribute. "=" has to be escaped along
// with it, and not after it, or the "=2C" made from a comma would turn into "=3D2C".
TEST(ScramSha256Test, UserNameIsEscaped) {
  ScramSha256Mechanism scram = RfcScram("a=b,c");
  const Sent start = Line(scram.Start());
  EXPECT_EQ(Decoded(start.bytes.substr(19)), "n,,n=a=3Db=2Cc,r=rOprNGfwEbeRWgbNEkqO");
}

TEST(ScramSha256Test, ClientNonceComesFromTheRandomSource) {
  const std::string first = ScramSha256Mechanism::NewClientNonce();
  EXPECT_EQ(first.size(), 32u);
  // A comma would end the r= attribute in the middle of the nonce.
  EXPECT_EQ(first.find(','), std::string::npos);
  // Two draws that agree would mean a constant nonce, with which an old exchange could be
  // replayed.
  EXPECT_NE(first, ScramSha256Mechanism::NewClientNonce());

  const auto scram = Make(SaslMechanismId::kScramSha256, "user", "pencil");
  const Sent start = Line(scram->Start());
  const std::string client_first = Decoded(start.bytes.substr(19));
  ASSERT_TRUE(client_first.starts_with("n,,n=user,r=")) << client_first;
  // The length of 32 shows that the factory supplies a nonce of the same size as NewClientNonce's.
  EXPECT_EQ(client_first.size(), std::string("n,,n=user,r=").size() + 32);

  // A nonce passed in is checked by the constructor, which throws; there is no exchange yet in
  // which a SaslFailure could be returned.
  EXPECT_THROW(ScramSha256Mechanism("user", SecretString("pencil"), "a,b"), SmtpException);
  EXPECT_THROW(ScramSha256Mechanism("user", SecretString("pencil"), ""), SmtpException);
}

// Every mechanism through a whole exchange: no display holds the secret, in
// the clear or in base64, nor any masked line's bytes.
TEST(SaslMechanismTest, NoDisplayHoldsTheSecret) {
  const std::string password = "tanstaaftanstaaf";
  struct Case {
    SaslMechanismId id;
    // In wire form, already in base64, and just as many as the mechanism answers.
    std::vector<std::string> challenges;
  };
  const std::vector<Case> cases = {
      {SaslMechanismId::kPlain, {}},
      {SaslMechanismId::kLogin, {"VXNlcm5hbWU6", "UGFzc3dvcmQ6"}},
      {SaslMechanismId::kCramMd5, {B64("<1896.697170952@postoffice.reston.mci.net>")}},
      {SaslMechanismId::kXoauth2, {B64("{}")}},
      {SaslMechanismId::kOauthbearer, {B64("{}")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(SaslMechanismName(c.id)));
    const auto mechanism = Make(c.id, "tim", password);
    std::vector<Sent> sent = {Line(mechanism->Start())};
    for (const std::string& challenge : c.challenges) sent.push_back(Line(mechanism->Answer(challenge)));
    for (const Sent& line : sent) {
      EXPECT_EQ(line.display.find(password), std::string::npos) << line;
      // Twelve characters of base64 stand for the first nine bytes of the password, so the
      // comparison does not depend on its ending or the padding.
      EXPECT_EQ(line.display.find(B64(password).substr(0, 12)), std::string::npos) << line;
      // Lines with no bytes are left out because an empty string is found in every display, which
      // would fail the check below.
      if (line.display.find("****") != std::string::npos && !line.bytes.empty()) {
        // Takes what follows the last blank, which is the response behind "AUTH PLAIN ". Without a
        // blank rfind gives npos, and npos + 1 is 0, so the whole line is taken.
        EXPECT_EQ(line.display.find(line.bytes.substr(line.bytes.rfind(' ') + 1)), std::string::npos) << line;
      }
    }
  }
}

// The defaults are tried in the order SCRAM-SHA-256, PLAIN, LOGIN. CRAM-MD5 and XOAUTH2 are taken
// only when asked for. An asked mechanism that is not offered is reported, with no fallback to
// another one, so a caller's choice is not silently weakened.
TEST(SaslChoiceTest, TheFirstOfTheDefaultsOrTheAskedOne) {
  using Outcome = SaslChoice::Outcome;
  using Id = SaslMechanismId;
  struct Case {
    std::string offered;
    std::optional<Id> asked;
    Outcome outcome;
    // Set even when nothing was chosen: the mechanism asked for, or else SCRAM-SHA-256 as the
    // first of the defaults.
    Id mechanism;
  };
  // Names are compared as whole words in any case, split at blanks and tabs. "SCRAM-SHA-256-PLUS"
  // must not pass for SCRAM-SHA-256, so that server gets LOGIN. A list of blanks alone counts as
  // nothing offered, which is kept apart from a list with no usable name.
  const std::vector<Case> cases = {
      {"PLAIN LOGIN", std::nullopt, Outcome::kChosen, Id::kPlain},
      {"LOGIN PLAIN", std::nullopt, Outcome::kChosen, Id::kPlain},  // the client's order, not the server's
      {"LOGIN PLAIN SCRAM-SHA-256", std::nullopt, Outcome::kChosen, Id::kScramSha256},
      {"login", std::nullopt, Outcome::kChosen, Id::kLogin},
      {"  scram-sha-256\tplain ", std::nullopt, Outcome::kChosen, Id::kScramSha256},
      {"SCRAM-SHA-1 SCRAM-SHA-256-PLUS LOGIN", std::nullopt, Outcome::kChosen, Id::kLogin},
      {"CRAM-MD5 XOAUTH2", std::nullopt, Outcome::kNoneOffered, Id::kScramSha256},
      {"GSSAPI NTLM", std::nullopt, Outcome::kNoneOffered, Id::kScramSha256},
      {"CRAM-MD5 PLAIN", Id::kCramMd5, Outcome::kChosen, Id::kCramMd5},
      {"PLAIN xoauth2", Id::kXoauth2, Outcome::kChosen, Id::kXoauth2},
      {"PLAIN LOGIN SCRAM-SHA-256", Id::kLogin, Outcome::kChosen, Id::kLogin},
      {"PLAIN LOGIN", Id::kScramSha256, Outcome::kAskedNotOffered, Id::kScramSha256},
      {"PLAIN LOGIN", Id::kCramMd5, Outcome::kAskedNotOffered, Id::kCramMd5},
      {"", std::nullopt, Outcome::kNothingOffered, Id::kScramSha256},
      {" ", Id::kPlain, Outcome::kNothingOffered, Id::kPlain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.offered + "\"");
    const SaslChoice choice = ChooseSaslMechanism(c.offered, c.asked);
    EXPECT_EQ(choice.outcome, c.outcome);
    EXPECT_EQ(choice.mechanism, c.mechanism);
  }
  // The list is given back with its blanks tidied to single ones, ready for a message.
  EXPECT_EQ(ChooseSaslMechanism("  GSSAPI\t NTLM ", std::nullopt).offered, "GSSAPI NTLM");
}

// A token fits only these two mechanisms, so an offer of PLAIN or LOGIN does not help and the
// token is not sent as a password. When neither is offered, the mechanism reported is OAUTHBEARER,
// the preferred one.
TEST(SaslChoiceTest, OAuthTakesOauthbearerWhereOfferedElseXoauth2) {
  using Outcome = SaslChoice::Outcome;
  using Id = SaslMechanismId;
  struct Case {
    std::string offered;
    Outcome outcome;
    Id mechanism;
  };
  const std::vector<Case> cases = {
      {"PLAIN XOAUTH2 OAUTHBEARER", Outcome::kChosen, Id::kOauthbearer},
      {"oauthbearer xoauth2", Outcome::kChosen, Id::kOauthbearer},
      {"LOGIN XOAUTH2", Outcome::kChosen, Id::kXoauth2},
      {"PLAIN LOGIN SCRAM-SHA-256", Outcome::kNoneOffered, Id::kOauthbearer},
      {"OAUTHBEARER-PLUS", Outcome::kNoneOffered, Id::kOauthbearer},
      {"", Outcome::kNothingOffered, Id::kOauthbearer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.offered + "\"");
    const SaslChoice choice = ChooseOAuthSaslMechanism(c.offered);
    EXPECT_EQ(choice.outcome, c.outcome);
    EXPECT_EQ(choice.mechanism, c.mechanism);
  }
  EXPECT_EQ(ChooseOAuthSaslMechanism(" PLAIN\tXOAUTH2 ").offered, "PLAIN XOAUTH2");
  // Without OAuth settings, neither is taken unasked.
  EXPECT_EQ(ChooseSaslMechanism("OAUTHBEARER XOAUTH2", std::nullopt).outcome, Outcome::kNoneOffered);
}

TEST(SaslChoiceTest, MechanismNamesInAnyCase) {
  for (SaslMechanismId id : {SaslMechanismId::kScramSha256, SaslMechanismId::kPlain, SaslMechanismId::kLogin,
                             SaslMechanismId::kCramMd5, SaslMechanismId::kXoauth2, SaslMechanismId::kOauthbearer}) {
    // Name and parser have to agree for each identifier, as settings and messages may go through
    // either.
    EXPECT_EQ(ParseSaslMechanism(SaslMechanismName(id)), id);
  }
  EXPECT_EQ(ParseSaslMechanism("Scram-Sha-256"), SaslMechanismId::kScramSha256);
  EXPECT_EQ(ParseSaslMechanism("cram-md5"), SaslMechanismId::kCramMd5);
  EXPECT_EQ(ParseSaslMechanism("GSSAPI"), std::nullopt);
  // The parser does not trim: a name with a blank behind it is unknown. Whoever splits a list must
  // hand over bare words.
  EXPECT_EQ(ParseSaslMechanism("PLAIN "), std::nullopt);
  EXPECT_EQ(ParseSaslMechanism(""), std::nullopt);
}

}  // namespace
}  // namespace tessiva::smtp
