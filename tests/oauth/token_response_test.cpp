// The authorization server's answers parsed, and the store's record.
#include "oauth/token_response.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessiva::oauth {
namespace {

// Feeds literal JSON to the parsers for token answers, device answers and the stored record. An
// answer parses into one of three alternatives: the data, the server's own error, or
// UnusableResponse with a reason. The token test flattens that result to a line of text, so that
// one table can hold all outcomes. The record test writes a TokenRecord, reads it back, and then
// checks that content of another shape is refused.
TEST(TokenResponseTest, TokensErrorsAndUnusableAnswers) {
  struct Case {
    int status;
    std::string body;
    std::string outcome;  // "tokens ACCESS REFRESH EXPIRES", "error CODE|DESCRIPTION", "unusable"
  };
  // The status alone does not decide. An error field counts as an error even with 200, while an
  // access token with 400 is unusable. A wrong optional field spoils the whole answer: with
  // expires_in at -1, 3.5 or "soon" the valid token beside it is not used either. Each control
  // byte in an error becomes one question mark, so an escape before "[2J" leaves "x?[2J", which is
  // plain text.
  const std::vector<Case> cases = {
      {200, R"({"access_token":"at1","token_type":"Bearer","expires_in":3599,"refresh_token":"rt1"})",
       "tokens at1 rt1 3599"},
      {200, R"({"access_token":"at1","token_type":"bearer"})", "tokens at1 - none"},
      // Older servers send the lifetime as text; null stands for no refresh token.
      {200, R"({"access_token":"at1","expires_in":"3600","refresh_token":null})", "tokens at1 - 3600"},
      {400, R"({"error":"invalid_grant","error_description":"AADSTS70008: expired"})",
       "error invalid_grant|AADSTS70008: expired"},
      {401, R"({"error":"invalid_client"})", "error invalid_client|"},
      // An error's control bytes do not reach the console.
      {400, "{\"error\":\"x\\u001b[2J\",\"error_description\":\"a\\nb\"}", "error x?[2J|a?b"},
      {200, R"({"error":"authorization_pending"})", "error authorization_pending|"},
      {200, "", "unusable"},
      {200, "<html>busy</html>", "unusable"},
      {200, R"(["access_token"])", "unusable"},
      {200, R"({"token_type":"Bearer"})", "unusable"},
      {200, R"({"access_token":""})", "unusable"},
      {200, R"({"access_token":42})", "unusable"},
      // A token that would break the SASL response or a command line.
      {200, "{\"access_token\":\"a\\u0001b\"}", "unusable"},
      {200, R"({"access_token":"a b"})", "unusable"},
      {200, R"({"access_token":"at","token_type":"mac"})", "unusable"},
      {200, R"({"access_token":"at","expires_in":-1})", "unusable"},
      {200, R"({"access_token":"at","expires_in":3.5})", "unusable"},
      {200, R"({"access_token":"at","expires_in":"soon"})", "unusable"},
      {200, R"({"access_token":"at","refresh_token":"r\tt"})", "unusable"},
      {400, R"({"access_token":"at"})", "unusable"},  // a token only with 200
      {200, std::string(20, '[') + std::string(20, ']'), "unusable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const TokenResponse response = ParseTokenResponse(c.status, c.body);
    // Stays as it is unless one of the first two branches replaces it.
    std::string outcome = "unusable";
    if (const auto* tokens = std::get_if<IssuedTokens>(&response)) {
      outcome = "tokens " + std::string(tokens->access_token.View()) + " " +
                (tokens->refresh_token.Empty() ? "-" : std::string(tokens->refresh_token.View())) + " " +
                (tokens->expires_in ? std::to_string(*tokens->expires_in) : "none");
    } else if (const auto* error = std::get_if<TokenError>(&response)) {
      outcome = "error " + error->error + "|" + error->description;
    } else {
      // Each refusal has to give a reason. std::get would throw if the result held another
      // alternative.
      EXPECT_FALSE(std::get<UnusableResponse>(response).why.empty());
    }
    EXPECT_EQ(outcome, c.outcome);
  }
}

TEST(TokenResponseTest, DeviceAuthorization) {
  const DeviceResponse microsoft = ParseDeviceResponse(
      200, R"({"user_code":"FJ6ZQ3RT9","device_code":"DAQABAAEAAAD","verification_uri":"https://microsoft.com/devicelogin",
              "expires_in":900,"interval":5,"message":"To sign in, use a web browser"})");
  // An ASSERT, because std::get on the wrong alternative would throw.
  ASSERT_TRUE(std::holds_alternative<DeviceAuthorization>(microsoft));
  const auto& m = std::get<DeviceAuthorization>(microsoft);
  EXPECT_EQ(m.device_code.View(), "DAQABAAEAAAD");
  EXPECT_EQ(m.user_code, "FJ6ZQ3RT9");
  EXPECT_EQ(m.verification_uri, "https://microsoft.com/devicelogin");
  EXPECT_EQ(m.expires_in, 900);
  EXPECT_EQ(m.interval, 5);

  // Google's name for the address; no interval: five seconds.
  const DeviceResponse google = ParseDeviceResponse(
      200, R"({"device_code":"AH-1N","user_code":"GQVQ-JKEC","verification_url":"https://www.google.com/device","expires_in":"1800"})");
  // This answer also gives its lifetime as text, "1800", which is accepted here as it is in token
  // answers.
  ASSERT_TRUE(std::holds_alternative<DeviceAuthorization>(google));
  EXPECT_EQ(std::get<DeviceAuthorization>(google).verification_uri, "https://www.google.com/device");
  EXPECT_EQ(std::get<DeviceAuthorization>(google).interval, 5);

  // An error from the device endpoint has the same type as one from the token endpoint.
  EXPECT_TRUE(std::holds_alternative<TokenError>(ParseDeviceResponse(400, R"({"error":"invalid_scope"})")));
  // In order: an address without TLS, an escape character in the user code, a line break in the
  // address, a lifetime of zero, an interval of zero, and no device code. Code and address are
  // meant to be shown to the user, so control characters in them are refused. A missing interval
  // means five seconds, but an explicit zero, which would allow polling without a pause, is not
  // corrected.
  for (const std::string body : {
           R"({"device_code":"d","user_code":"u","verification_uri":"http://example.com/","expires_in":900})",
           R"({"device_code":"d","user_code":"u\u001b]0;x","verification_uri":"https://e.com/","expires_in":900})",
           R"({"device_code":"d","user_code":"u","verification_uri":"https://e.com/\nx","expires_in":900})",
           R"({"device_code":"d","user_code":"u","verification_uri":"https://e.com/","expires_in":0})",
           R"({"device_code":"d","user_code":"u","verification_uri":"https://e.com/","expires_in":900,"interval":0})",
           R"({"user_code":"u","verification_uri":"https://e.com/","expires_in":900})",
       }) {
    EXPECT_TRUE(std::holds_alternative<UnusableResponse>(ParseDeviceResponse(200, body))) << body;
  }
}

TEST(TokenRecordTest, RoundTripAndForeignContent) {
  TokenRecord record;
  // The token contains quotes and a backslash and ends in a backslash and a quote. Written without
  // escaping, it would end the JSON string too early and not come back the same.
  record.access_token = platform::SecretString("eyJ0eXAi.\"quoted\\\"");
  record.expires_at = 1'800'000'000;
  record.refresh_token = platform::SecretString("M.C105_BAY");
  const platform::SecretString content = SerializeTokenRecord(record);
  const std::optional<TokenRecord> back = ParseTokenRecord(content.View());
  // Has to stop the test on failure, since back is dereferenced below.
  ASSERT_TRUE(back);
  EXPECT_EQ(back->access_token, record.access_token);
  EXPECT_EQ(back->expires_at, record.expires_at);
  EXPECT_EQ(back->refresh_token, record.refresh_token);

  // In order: empty text, an object without fields, another version, a missing expires_at, and an
  // access token with a space. The parser returns nullopt for these and does not fill gaps with
  // defaults, so a damaged or foreign file is not taken for a login.
  for (const std::string body : {"", "{}", R"({"version":2,"access_token":"","expires_at":0,"refresh_token":""})",
                                 R"({"version":1,"access_token":"","refresh_token":""})",
                                 R"({"version":1,"access_token":"a b","expires_at":0,"refresh_token":""})"}) {
    EXPECT_FALSE(ParseTokenRecord(body)) << body;
  }
}

}  // namespace
}  // namespace tessiva::oauth
