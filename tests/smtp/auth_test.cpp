// The login in Open: AUTH and each mechanism's exchange against the
// scripted server, line for line, and what the client tells of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client_harness.h"
#include "smtp/base64.h"
#include "smtp/custom_smtp_client.h"
#include "smtp/sasl_scram.h"
#include "support/secret_forms.h"
#include "support/tls_fixture.h"

namespace tessiva::smtp::test {
namespace {

using Lines = std::vector<std::string>;
using tessiva::test::FindSecret;

// RFC 7677's exchange: user "user", password "pencil", and its client
// nonce, which the client takes in place of a random one.
constexpr const char* kRfcNonce = "rOprNGfwEbeRWgbNEkqO";
constexpr const char* kRfcClientFirst = "AUTH SCRAM-SHA-256 biwsbj11c2VyLHI9ck9wck5HZndFYmVSV2diTkVrcU8=";
constexpr const char* kRfcServerFirst =
    "334 cj1yT3ByTkdmd0ViZVJXZ2JORWtxTyVodllEcFdVYTJSYVRDQWZ1eEZJbGopaE5sRiRrMCxzPVcyMlphSjBTTlk3c29Fc1VFamI2Z1E9PSxp"
    "PTQwOTY=";
// The four exchange constants belong together. This proof is computed from the password, the nonce
// and both earlier messages, and the server's signature in the next constant covers the same data.
// Changing any one of them makes the client send another line than the script expects or reject
// the signature.
constexpr const char* kRfcClientFinal =
    "Yz1iaXdzLHI9ck9wck5HZndFYmVSV2diTkVrcU8laHZZRHBXVWEyUmFUQ0FmdXhGSWxqKWhObEYkazAscD1kSHpiWmFwV0lrNGpVaE4rVXRlOXl0"
    "YWc5empmTUhnc3FtbWl6N0FuZFZRPQ==";
constexpr const char* kRfcServerFinal = "334 dj02cnJpVFJCaTIzV3BSUi93dHVwK21NaFVaVW4vZEI1bkxUSlJzamw5NUc0PQ==";

// A client whose SCRAM nonce is RFC 7677's.
class FixedNonceClient : public TCustomSmtpClient {
 protected:
  // Overrides the client's factory for mechanisms, so the rest of the login runs as it does in the
  // client itself. Only SCRAM needs this: with a random nonce its messages would differ on each
  // run and could not be compared with fixed lines.
  std::unique_ptr<SaslMechanism> NewSaslMechanism(SaslMechanismId id, std::string_view user,
                                                  platform::SecretString secret) override {
    if (id == SaslMechanismId::kScramSha256) {
      return std::make_unique<ScramSha256Mechanism>(user, std::move(secret), kRfcNonce);
    }
    // The secret is moved in exactly one of the two branches; the SCRAM branch has already
    // returned when this line is reached.
    return TCustomSmtpClient::NewSaslMechanism(id, user, std::move(secret));
  }
};

// A session that logs in as `user` with `password`; the script goes on
// from the greeting and the EHLO reply that offers `extensions`.
class LoginSession : public MailSession<FixedNonceClient> {
 public:
  // `rest` adds the part of the script between the EHLO reply and QUIT. It runs while the base
  // class is being constructed, so a lambda that captures local variables by reference needs them
  // only until the constructor returns. Leaving `asked` empty lets the client choose the mechanism
  // itself.
  LoginSession(const Lines& extensions, const std::function<void(SmtpScript&)>& rest, std::string user,
               std::string password, std::optional<SaslMechanismId> asked = std::nullopt)
      : MailSession(Script(extensions, rest)), password_(std::move(password)) {
    client.AuthUserName = std::move(user);
    // The client gets its own SecretString, while password_ keeps the plain text so that
    // ExpectNoSecretReported can search for it later.
    client.AuthPassword = platform::SecretString(password_);
    client.AuthMechanism = asked;
  }

  // Open, Quit, and the commands the server received after EHLO.
  Lines OpenAndQuit(bool expect_open = true) {
    EXPECT_EQ(Open(), expect_open) << "result " << client.RequestResult() << ": " << client.ErrorMessage();
    // QUIT is sent after a refused login too: the failures tested through this method leave the
    // connection usable, and the script still waits for QUIT. A login that drops the connection
    // has to call Open directly.
    QuitAndWait(client, events);
    // Waiting for the server's session to end comes before reading its commands, so that the list
    // is complete and no longer growing.
    EXPECT_TRUE(Server().WaitForSessionEnd());
    Lines commands = Server().Commands();
    // Only the first EHLO is removed. After STARTTLS the second one stays in the list, and tests
    // that encrypt must expect it. The check for an empty list matters because erasing begin() of
    // an empty vector is undefined.
    if (!commands.empty()) commands.erase(commands.begin());  // EHLO
    return commands;
  }

  // Nothing the client reported holds the password in any form.
  void ExpectNoSecretReported() const {
    // Covers all that the event handlers recorded: commands as displayed, display lines and server
    // responses. The error message and the failure text are checked apart, since they are read
    // from the client. FindSecret must return an empty string; anything else is printed together
    // with the line.
    for (const Lines* lines : {&events.commands, &events.display, &events.responses}) {
      for (const std::string& line : *lines) EXPECT_EQ(FindSecret(line, password_), "") << line;
    }
    EXPECT_EQ(FindSecret(client.ErrorMessage(), password_), "");
    EXPECT_EQ(FindSecret(client.AuthFailure().Text, password_), "");
  }

 private:
  // Static because it is called in the base class initializer, before password_ or any other
  // member of this class exists.
  static SmtpScript Script(const Lines& extensions, const std::function<void(SmtpScript&)>& rest) {
    SmtpScript script = SmtpScript::Offering(extensions);
    rest(script);
    // Each script ends with the QUIT answer, so `rest` must not add its own. A client that sends
    // one AUTH line too many therefore meets the QUIT step and not a silent server.
    script.Answer("QUIT", "221 bye").Close();
    return script;
  }

  std::string password_;
};

TEST(Auth, ScramSha256AsRfc7677ExchangesIt) {
  LoginSession session(
      {"AUTH SCRAM-SHA-256 PLAIN"},
      [](SmtpScript& s) {
        // The server's signature arrives in a 334, not in the final reply. The client has to
        // answer that challenge with an empty line before the server can send its 235, which is
        // why the exchange takes three client messages.
        s.Answer(kRfcClientFirst, kRfcServerFirst)
            .Answer(kRfcClientFinal, kRfcServerFinal)
            .Answer("", "235 2.7.0 Authentication successful");
      },
      "user", "pencil");
  EXPECT_EQ(session.OpenAndQuit(), (Lines{kRfcClientFirst, kRfcClientFinal, "", "QUIT"}));
  // The first message holds no secret; the proof does.
  EXPECT_EQ(session.events.commands, (Lines{"EHLO me", kRfcClientFirst, "****", "", "QUIT"}));
  EXPECT_EQ(session.client.AuthFailure().Kind, afNone);
  session.ExpectNoSecretReported();
}

// SCRAM authenticates both sides, so a 235 alone must not count as success. The cases differ in
// how far the exchange gets before the server accepts without a valid signature.
TEST(Auth, AScramServerThatDoesNotProveItselfFailsTheLogin) {
  struct Case {
    const char* name;
    std::function<void(SmtpScript&)> rest;
    Lines sent;
  };
  const Case cases[] = {
      {"a forged signature: the exchange is cancelled",
       [](SmtpScript& s) {
         // The signature differs from kRfcServerFinal in a single character. As it came in a 334,
         // the exchange is still open and the client must send "*" to end it.
         s.Answer(kRfcClientFirst, kRfcServerFirst)
             .Answer(kRfcClientFinal, "334 dj03cnJpVFJCaTIzV3BSUi93dHVwK21NaFVaVW4vZEI1bkxUSlJzamw5NUc0PQ==")
             .Answer("*", "501 5.7.0 Auth aborted");
       },
       {kRfcClientFirst, kRfcClientFinal, "*", "QUIT"}},
      {"no signature at all, and 235",
       [](SmtpScript& s) {
         // Here the 235 has already ended the exchange, so there is nothing left to cancel and
         // QUIT follows at once, without a "*".
         s.Answer(kRfcClientFirst, kRfcServerFirst).Answer(kRfcClientFinal, "235 2.7.0 Authentication successful");
       },
       {kRfcClientFirst, kRfcClientFinal, "QUIT"}},
      {"235 to the first message",
       [](SmtpScript& s) { s.Answer(kRfcClientFirst, "235 2.7.0 Authentication successful"); },
       {kRfcClientFirst, "QUIT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoginSession session({"AUTH SCRAM-SHA-256"}, c.rest, "user", "pencil");
    EXPECT_EQ(session.OpenAndQuit(false), c.sent);
    // The first finished request is Open; QUIT's own event may follow it. The code is the client's
    // own 500, not the server's 235 or 501, because the client is the one that rejects the login.
    EXPECT_EQ(session.events.done.at(0), (RequestDoneEvent{rqOpen, 500}));
    EXPECT_EQ(session.client.AuthFailure().Kind, afServerNotVerified);
    EXPECT_EQ(session.client.AuthFailure().Mechanism, "SCRAM-SHA-256");
    session.ExpectNoSecretReported();
  }
}

// The server's final message carries an error in place of a signature. That is reported as
// afServerError, apart from the afServerNotVerified of a wrong or missing signature, and the
// server's reason must reach the failure text.
TEST(Auth, AScramServerThatEndsTheExchangeWithItsErrorRefusesTheLogin) {
  LoginSession session(
      {"AUTH SCRAM-SHA-256"},
      [](SmtpScript& s) {
        s.Answer(kRfcClientFirst, kRfcServerFirst)
            .Answer(kRfcClientFinal, "334 ZT1pbnZhbGlkLXByb29m")  // e=invalid-proof
            .Answer("*", "501 5.7.0 Auth aborted");
      },
      "user", "pencil");
  EXPECT_EQ(session.OpenAndQuit(false), (Lines{kRfcClientFirst, kRfcClientFinal, "*", "QUIT"}));
  EXPECT_EQ(session.client.AuthFailure().Kind, afServerError);
  EXPECT_NE(session.client.AuthFailure().Text.find("invalid-proof"), std::string::npos);
  session.ExpectNoSecretReported();
}

TEST(Auth, CramMd5AsRfc2195ExchangesIt) {
  LoginSession session(
      {"AUTH CRAM-MD5 PLAIN"},
      [](SmtpScript& s) {
        // No fixed nonce is needed here: the challenge comes from the server, and the response is
        // a keyed digest of it, so the same challenge and password give the same line on each run.
        s.Answer("AUTH CRAM-MD5", "334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+")
            .Answer("dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw", "235 2.7.0 ok");
      },
      "tim", "tanstaaftanstaaf", SaslMechanismId::kCramMd5);
  EXPECT_EQ(session.OpenAndQuit(),
            (Lines{"AUTH CRAM-MD5", "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw", "QUIT"}));
  // The response holds only the user name and a digest, yet it is masked as a whole, since a
  // digest lets passwords be tried offline.
  EXPECT_EQ(session.events.commands, (Lines{"EHLO me", "AUTH CRAM-MD5", "****", "QUIT"}));
  session.ExpectNoSecretReported();
}

// Google's example of the bearer-token login.
constexpr const char* kXoauth2Command =
    "AUTH XOAUTH2 "
    "dXNlcj1zb21ldXNlckBleGFtcGxlLmNvbQFhdXRoPUJlYXJlciB5YTI5LnZGOWRmdDRxbVRjMk52YjNSbGNrQmhkSFJoZG1semRHRXVZMjl0Q2cBAQ==";
// The expected XOAUTH2 and OAUTHBEARER commands contain this token in encoded form, so it can't be
// changed without encoding both again.
constexpr const char* kXoauth2Token = "ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg";

TEST(Auth, Xoauth2SendsItsTokenAtOnce) {
  LoginSession session(
      {"AUTH XOAUTH2 PLAIN"}, [](SmtpScript& s) { s.Answer(kXoauth2Command, "235 2.7.0 Accepted"); },
      "someuser@example.com", kXoauth2Token, SaslMechanismId::kXoauth2);
  EXPECT_EQ(session.OpenAndQuit(), (Lines{kXoauth2Command, "QUIT"}));
  // When the initial response travels in the AUTH command, only that part is masked and the
  // mechanism's name stays readable.
  EXPECT_EQ(session.events.commands, (Lines{"EHLO me", "AUTH XOAUTH2 ****", "QUIT"}));
  session.ExpectNoSecretReported();
}

TEST(Auth, ALongTokenWaitsForTheServersEmptyChallenge) {
  // Tokens of some providers run to well over a thousand characters: the
  // AUTH command would pass SMTP's 512 bytes (RFC 4954, 4).
  const std::string token(1500, 'T');
  // The literal is split after \x01 because a hex escape takes in every hex digit that follows:
  // "\x01auth" would begin with the single byte 0x1A. The message is 20 + 1 + 12 + 1500 + 2 = 1535
  // bytes, which makes 2048 base64 characters, far beyond a 512-byte command line.
  const std::string blob = EncodeBase64("user=ich@example.com\x01" "auth=Bearer " + token + "\x01\x01");
  LoginSession session(
      {"AUTH XOAUTH2"}, [&](SmtpScript& s) { s.Answer("AUTH XOAUTH2", "334 ").Answer(blob, "235 2.7.0 Accepted"); },
      "ich@example.com", token, SaslMechanismId::kXoauth2);
  // The AUTH command goes out bare, and the token follows only after the server's empty 334.
  EXPECT_EQ(session.OpenAndQuit(), (Lines{"AUTH XOAUTH2", blob, "QUIT"}));
  EXPECT_EQ(session.events.commands, (Lines{"EHLO me", "AUTH XOAUTH2", "****", "QUIT"}));
}

TEST(Auth, Xoauth2AnswersTheServersErrorWithAnEmptyLineAndTellsIt) {
  LoginSession session(
      {"AUTH XOAUTH2"},
      [](SmtpScript& s) {
        // A refusal takes two steps: a 334 that carries the error as JSON, then the real 535 once
        // the client has answered with an empty line. Without that answer the final reply would
        // never come.
        s.Answer(kXoauth2Command,
                 "334 eyJzdGF0dXMiOiI0MDEiLCJzY2hlbWVzIjoiYmVhcmVyIiwic2NvcGUiOiJodHRwczovL21haWwuZ29vZ2xlLmNvbS8ifQ==")
            .Answer("", "535 5.7.8 Username and Password not accepted");
      },
      "someuser@example.com", kXoauth2Token, SaslMechanismId::kXoauth2);
  EXPECT_EQ(session.OpenAndQuit(false), (Lines{kXoauth2Command, "", "QUIT"}));
  // The server refused the login itself, so Open reports its 535 and not the client's 500.
  EXPECT_EQ(session.events.done.at(0), (RequestDoneEvent{rqOpen, 535}));
  const TAuthFailure& failure = session.client.AuthFailure();
  EXPECT_EQ(failure.Kind, afRefused);
  EXPECT_EQ(failure.Text, "535 5.7.8 Username and Password not accepted");
  // ServerMessage is the decoded text of the earlier 334, while Text is the final reply. Both are
  // kept, since the 535 alone does not tell why the token was refused.
  EXPECT_EQ(failure.ServerMessage, R"({"status":"401","schemes":"bearer","scope":"https://mail.google.com/"})");
  session.ExpectNoSecretReported();
}

TEST(Auth, OauthbearerEndsARefusedExchangeWithALoneControlAAndTellsTheServersError) {
  // RFC 7628, 3.2.3: the error challenge is answered with ^A alone (its
  // base64 "AQ=="), and the server's final reply ends the exchange.
  constexpr const char* kCommand =
      "AUTH OAUTHBEARER bixhPXNvbWV1c2VyQGV4YW1wbGUuY29tLAFhdXRoPUJlYXJlciB5YTI5LnZGOWRmdDRxbVRjMk52YjNSbGNrQmhkSFJoZG1semRHRXVZMjl0Q2cBAQ==";
  // Both token mechanisms are offered, so the command sent shows that the one asked for is used.
  LoginSession session(
      {"AUTH XOAUTH2 OAUTHBEARER"},
      [&](SmtpScript& s) {
        s.Answer(kCommand, "334 eyJzdGF0dXMiOiJpbnZhbGlkX3Rva2VuIiwic2NvcGUiOiJodHRwczovL21haWwuZ29vZ2xlLmNvbS8ifQ==")
            .Answer("AQ==", "535 5.7.8 Username and Password not accepted");
      },
      "someuser@example.com", kXoauth2Token, SaslMechanismId::kOauthbearer);
  EXPECT_EQ(session.OpenAndQuit(false), (Lines{kCommand, "AQ==", "QUIT"}));
  // The closing "AQ==" is displayed as it is, because it carries no secret; the token in the AUTH
  // command is masked.
  EXPECT_EQ(session.events.commands, (Lines{"EHLO me", "AUTH OAUTHBEARER ****", "AQ==", "QUIT"}));
  const TAuthFailure& failure = session.client.AuthFailure();
  EXPECT_EQ(failure.Kind, afRefused);
  EXPECT_EQ(failure.Text, "535 5.7.8 Username and Password not accepted");
  EXPECT_EQ(failure.ServerMessage, R"({"status":"invalid_token","scope":"https://mail.google.com/"})");
  session.ExpectNoSecretReported();
}

// A reply is three digits at its first byte: "+235" or " 235" is no
// acceptance of the login, but no reply at all; the connection is dropped.
TEST(Auth, ALineThatMerelyHoldsA235IsNoLogin) {
  for (const char* reply : {"+235 ok", " 235 ok", "\t235 ok"}) {
    SCOPED_TRACE(reply);
    // The script's QUIT step is not reached in this test, because the client drops the connection
    // after the invalid reply. For that reason Open is called directly here and not through
    // OpenAndQuit.
    LoginSession session({"AUTH PLAIN"}, [&](SmtpScript& s) { s.Expect(StartsWith("AUTH PLAIN ")).Reply(reply); }, "ich",
                         "geheim123", SaslMechanismId::kPlain);
    EXPECT_FALSE(session.Open());
    EXPECT_EQ(session.events.done.back(), (RequestDoneEvent{rqOpen, 500}));
    // The reply is quoted with its leading character, so the tab or blank that made it invalid
    // remains in the message.
    EXPECT_EQ(session.client.ErrorMessage(), std::string("500 Invalid reply from the server: ") + reply);
    EXPECT_EQ(session.client.Outcome().Kind, ocProtocolError);
    EXPECT_TRUE(session.Server().WaitForSessionEnd());  // dropped
  }
}

TEST(Auth, PlainAndLoginShowEverySecretLineMasked) {
  struct Case {
    SaslMechanismId mechanism;
    std::function<void(SmtpScript&)> rest;
    Lines shown;
  };
  const Case cases[] = {
      {SaslMechanismId::kPlain, [](SmtpScript& s) { s.Answer("AUTH PLAIN AGljaABnZWhlaW0xMjM=", "235 ok"); },
       {"EHLO me", "AUTH PLAIN ****", "QUIT"}},
      {SaslMechanismId::kLogin,
       [](SmtpScript& s) {
         // LOGIN sends user name and password as two separate answers, each to its own 334. Both
         // are displayed masked, the user name included.
         s.Answer("AUTH LOGIN", "334 VXNlcm5hbWU6").Answer("aWNo", "334 UGFzc3dvcmQ6").Answer("Z2VoZWltMTIz", "235 ok");
       },
       {"EHLO me", "AUTH LOGIN", "****", "****", "QUIT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(SaslMechanismName(c.mechanism));
    LoginSession session({"AUTH LOGIN PLAIN"}, c.rest, "ich", "geheim123", c.mechanism);
    session.OpenAndQuit();
    EXPECT_EQ(session.events.commands, c.shown);
    // The server's challenges as they came.
    if (c.mechanism == SaslMechanismId::kLogin) {
      // Challenges are recorded in their encoded form, and each one once.
      EXPECT_EQ(std::count(session.events.responses.begin(), session.events.responses.end(), "334 VXNlcm5hbWU6"), 1);
    }
    session.ExpectNoSecretReported();
  }
}

TEST(Auth, TheMechanismIsChosenFromWhatTheServerOffers) {
  struct Case {
    // Must hold at least one entry, since the trace message below calls back() on it.
    Lines extensions;
    std::optional<SaslMechanismId> asked;
    std::string sent;  // the AUTH command's beginning; empty: none
    TAuthFailureKind failure;
    std::string mechanism;  // as the failure names it
    std::string offered;
  };
  // Left to itself the client takes SCRAM-SHA-256 before PLAIN and PLAIN before LOGIN, whatever
  // order the server lists them in. CRAM-MD5, XOAUTH2 and GSSAPI are not chosen unasked. A
  // mechanism asked for but not offered fails without falling back to another, and a bare AUTH
  // counts as offering nothing.
  const Case cases[] = {
      {{"AUTH PLAIN LOGIN"}, std::nullopt, "AUTH PLAIN ", afRefused, "PLAIN", "PLAIN LOGIN"},
      {{"AUTH LOGIN PLAIN"}, std::nullopt, "AUTH PLAIN ", afRefused, "PLAIN", "LOGIN PLAIN"},
      {{"AUTH CRAM-MD5 LOGIN PLAIN SCRAM-SHA-256"}, std::nullopt, "AUTH SCRAM-SHA-256 ", afRefused, "SCRAM-SHA-256",
       "CRAM-MD5 LOGIN PLAIN SCRAM-SHA-256"},
      {{"SIZE 1000", "auth login", "PIPELINING"}, std::nullopt, "AUTH LOGIN", afRefused, "LOGIN", "LOGIN"},
      {{"AUTH LOGIN PLAIN"}, SaslMechanismId::kLogin, "AUTH LOGIN", afRefused, "LOGIN", "LOGIN PLAIN"},
      {{"AUTH CRAM-MD5 XOAUTH2 GSSAPI"}, std::nullopt, "", afNotOffered, "", "CRAM-MD5 XOAUTH2 GSSAPI"},
      {{"AUTH PLAIN LOGIN"}, SaslMechanismId::kCramMd5, "", afNotOffered, "CRAM-MD5", "PLAIN LOGIN"},
      {{"AUTH"}, std::nullopt, "", afNothingOffered, "", ""},
      {{"SIZE 1000", "8BITMIME"}, std::nullopt, "", afNothingOffered, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extensions.back() + " asked " + (c.asked ? std::string(SaslMechanismName(*c.asked)) : "none"));
    const bool sends = !c.sent.empty();
    LoginSession session(
        c.extensions,
        [&](SmtpScript& s) {
          // Where no AUTH command is due, the script goes straight from EHLO to QUIT. StartsWith
          // is needed because PLAIN and SCRAM append an initial response to the command.
          if (sends) s.Answer(StartsWith(c.sent), "535 5.7.8 Authentication credentials invalid");
        },
        "ich", "geheim123", c.asked);
    const Lines sent = session.OpenAndQuit(false);
    // Two commands are AUTH and QUIT, one is QUIT alone. This is an ASSERT because sent[0] is read
    // next and must be the AUTH command.
    ASSERT_EQ(sent.size(), sends ? 2u : 1u);
    if (sends) {
      EXPECT_TRUE(sent[0].starts_with(c.sent)) << sent[0];
    }
    EXPECT_EQ(session.client.AuthFailure().Kind, c.failure);
    EXPECT_EQ(session.client.AuthFailure().Mechanism, c.mechanism);
    if (!sends) {
      EXPECT_EQ(session.client.AuthFailure().Offered, c.offered);
    }
    // A refusal by the server reports its 535; a login given up before any AUTH command reports
    // the client's own 500.
    EXPECT_EQ(session.events.done.at(0), (RequestDoneEvent{rqOpen, static_cast<std::uint16_t>(sends ? 535 : 500)}));
  }
}

TEST(Auth, AChallengeTheMechanismCannotTakeCancelsTheExchange) {
  struct Case {
    const char* name;
    SaslMechanismId mechanism;
    std::string first;      // the client's AUTH command
    std::string challenge;  // the server's 334 to it
    TAuthFailureKind failure;
  };
  // The same error challenge that ends as afServerError after the client's proof is malformed
  // here, because it stands where the first SCRAM message with nonce, salt and iteration count is
  // due. PLAIN has nothing more to say after its initial response, so any challenge to it is one
  // too many.
  const Case cases[] = {
      {"not base64", SaslMechanismId::kScramSha256, kRfcClientFirst, "334 not base64!", afMalformedChallenge},
      {"an iteration count below 4096", SaslMechanismId::kScramSha256, kRfcClientFirst,
       "334 cj1yT3ByTkdmd0ViZVJXZ2JORWtxTyVodllEcFdVYTJSYVRDQWZ1eEZJbGopaE5sRiRrMCxzPVcyMlphSjBTTlk3c29Fc1VFamI2Z1E9"
       "PSxpPTEwMDA=",
       afMalformedChallenge},
      {"a nonce that does not begin with ours", SaslMechanismId::kScramSha256, kRfcClientFirst,
       "334 cj1YWHByTkdmd0ViZVJXZ2JORWtxTyVodllEcFdVYTJSYVRDQWZ1eEZJbGopaE5sRiRrMCxzPVcyMlphSjBTTlk3c29Fc1VFamI2Z1E9"
       "PSxpPTQwOTY=",
       afMalformedChallenge},
      {"attributes missing", SaslMechanismId::kScramSha256, kRfcClientFirst, "334 cj1yT3ByTkdm",
       afMalformedChallenge},
      {"the server's own error in place of its first message", SaslMechanismId::kScramSha256, kRfcClientFirst,
       "334 ZT1pbnZhbGlkLXByb29m", afMalformedChallenge},
      {"a challenge after PLAIN's initial response", SaslMechanismId::kPlain, "AUTH PLAIN AGljaABnZWhlaW0xMjM=",
       "334 bW9yZT8=", afMalformedChallenge},
      {"CRAM-MD5's challenge empty", SaslMechanismId::kCramMd5, "AUTH CRAM-MD5", "334 ", afMalformedChallenge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string password = c.mechanism == SaslMechanismId::kScramSha256 ? "pencil" : "geheim123";
    // The credentials must match the expected first command: kRfcClientFirst contains "user", and
    // the encoded PLAIN command is made from "ich" and "geheim123".
    const std::string user = c.mechanism == SaslMechanismId::kScramSha256 ? "user" : "ich";
    LoginSession session(
        {"AUTH SCRAM-SHA-256 PLAIN CRAM-MD5"},
        [&](SmtpScript& s) { s.Answer(c.first, c.challenge).Answer("*", "501 5.7.0 Auth aborted"); }, user, password,
        c.mechanism);
    EXPECT_EQ(session.OpenAndQuit(false), (Lines{c.first, "*", "QUIT"}));
    EXPECT_EQ(session.events.done.at(0), (RequestDoneEvent{rqOpen, 500}));
    EXPECT_EQ(session.client.AuthFailure().Kind, c.failure);
    EXPECT_FALSE(session.client.AuthFailure().Text.empty());
    // The server's 501 only acknowledges the "*". It must not replace the reason for the failure,
    // which the message repeats behind the client's own 500.
    EXPECT_EQ(session.client.ErrorMessage(), "500 " + session.client.AuthFailure().Text);
    session.ExpectNoSecretReported();
  }
}

TEST(Auth, TheMechanismsOfTheEhloAfterStartTlsAreTheOnesThatCount) {
  if (!ScriptedSmtpServer::CanStartTls()) GTEST_SKIP() << "no TLS for the scripted server here";
  TESSIVA_SKIP_WITHOUT_TLS_FIXTURES();
  // In plain text the server offers LOGIN alone, encrypted PLAIN alone: a
  // man in the middle may have changed the first list.
  LoginSession session(
      {"STARTTLS", "AUTH LOGIN"},
      [](SmtpScript& s) {
        // The second EHLO is scripted by hand, since Offering covers only the first. Its reply
        // replaces the list of extensions: a client that kept the earlier one would send AUTH
        // LOGIN and fail to match the script.
        s.Answer("STARTTLS", "220 go ahead")
            .StartTls()
            .Expect(StartsWith("EHLO "))
            .Reply({"250-localhost", "250 AUTH PLAIN"})
            .Answer("AUTH PLAIN AGljaABnZWhlaW0xMjM=", "235 2.7.0 ok");
      },
      "ich", "geheim123");
  // The TLS settings are made after construction and before Open, which is when the client
  // connects. The CA file lets it verify the test server's certificate.
  session.client.Tls.Use = tlsRequired;
  session.client.Tls.CaFile = tessiva::test::TestCertificates::Get().CaFile();
  EXPECT_EQ(session.OpenAndQuit(), (Lines{"STARTTLS", "EHLO me", "AUTH PLAIN AGljaABnZWhlaW0xMjM=", "QUIT"}));
  EXPECT_FALSE(session.Server().Sessions().at(0).tls.empty());
  session.ExpectNoSecretReported();
}

TEST(Auth, OnlyWithAUserName) {
  // Without one Open says EHLO and is done; the script allows no more.
  MailSession<TCustomSmtpClient> session(SmtpScript::Offering({"AUTH PLAIN"}).Answer("QUIT", "221 bye").Close());
  session.client.AuthPassword = platform::SecretString("geheim123");
  ASSERT_TRUE(session.Open());
  // Nor does the request itself start without one.
  EXPECT_EQ(SmtpErrorOf([&] { session.client.Auth(); }), "AUTH: no user name given");
  QuitAndWait(session.client, session.events);
  ASSERT_TRUE(session.Server().WaitForSessionEnd());
  EXPECT_EQ(session.Server().Commands(), (Lines{"EHLO me", "QUIT"}));
}

TEST(Auth, WithoutTlsOnlyToThisMachine) {
  // The scripted server is on 127.0.0.1: the login goes ahead unencrypted.
  // Elsewhere it would not (MaySendCredentials' table).
  LoginSession session({"AUTH PLAIN"}, [](SmtpScript& s) { s.Answer(StartsWith("AUTH PLAIN "), "235 ok"); }, "ich",
                       "geheim123");
  session.OpenAndQuit();
  // Pins the premise of the test: OpenAndQuit has already required the unencrypted login to
  // succeed, and this shows that the peer was the local machine.
  EXPECT_EQ(session.client.PeerAddress(), "127.0.0.1");
}

}  // namespace
}  // namespace tessiva::smtp::test
