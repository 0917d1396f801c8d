#include "smtp/dsn_parameters.h"

#include <gtest/gtest.h>

#include <string>

namespace tessiva::smtp {
namespace {

TEST(XtextTest, EncodesWhatXtextCannotHold) {
  EXPECT_EQ(EncodeXtext("user@example.com"), "user@example.com");
  EXPECT_EQ(EncodeXtext("a+b=c d"), "a+2Bb+3Dc+20d");
  EXPECT_EQ(EncodeXtext(std::string("\0\x7f\xc3\xbc", 4)), "+00+7F+C3+BC");
  EXPECT_EQ(EncodeXtext(""), "");
}

TEST(XtextTest, DecodesOnlyXtext) {
  EXPECT_EQ(DecodeXtext("a+2Bb+3Dc+20d"), "a+b=c d");
  EXPECT_EQ(DecodeXtext(""), "");
  for (const char* bad : {"a+", "a+2", "+2b", "+G0", "a=b", "a b", "\xc3\xbc"}) {
    EXPECT_EQ(DecodeXtext(bad), std::nullopt) << bad;
  }
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  EXPECT_EQ(DecodeXtext(EncodeXtext(all)), all);
}

TEST(DsnParametersTest, Notify) {
  const struct {
    const char* list;
    const char* text;
    DsnProblem problem;
  } cases[] = {
      {"SUCCESS", "NOTIFY=SUCCESS", DsnProblem::kNone},
      {"delay,Failure", "NOTIFY=FAILURE,DELAY", DsnProblem::kNone},
      {"failure, success ,DELAY", "NOTIFY=SUCCESS,FAILURE,DELAY", DsnProblem::kNone},
      {"success,success", "NOTIFY=SUCCESS", DsnProblem::kNone},
      {"never", "NOTIFY=NEVER", DsnProblem::kNone},
      {"NEVER,SUCCESS", "", DsnProblem::kNeverWithOthers},
      {"delay,never", "", DsnProblem::kNeverWithOthers},
      {"", "", DsnProblem::kEmpty},
      {"SUCCESS,", "", DsnProblem::kEmpty},
      {",FAILURE", "", DsnProblem::kEmpty},
      {"SUCCESS,,DELAY", "", DsnProblem::kEmpty},
      {"ALWAYS", "", DsnProblem::kUnknownKeyword},
      {"SUCCESS FAILURE", "", DsnProblem::kUnknownKeyword},
  };
  for (const auto& c : cases) {
    const DsnParameter parameter = NotifyParameter(c.list);
    EXPECT_EQ(parameter.problem, c.problem) << c.list;
    EXPECT_EQ(parameter.text, c.text) << c.list;
  }
}

TEST(DsnParametersTest, Ret) {
  EXPECT_EQ(RetParameter("full").text, "RET=FULL");
  EXPECT_EQ(RetParameter("Hdrs").text, "RET=HDRS");
  EXPECT_EQ(RetParameter("").problem, DsnProblem::kEmpty);
  EXPECT_EQ(RetParameter("HEADERS").problem, DsnProblem::kUnknownKeyword);
  EXPECT_EQ(RetParameter(" FULL").problem, DsnProblem::kUnknownKeyword);
}

TEST(DsnParametersTest, Orcpt) {
  EXPECT_EQ(OrcptParameter("jane@example.com").text, "ORCPT=rfc822;jane@example.com");
  EXPECT_EQ(OrcptParameter("<jane+tag@example.com>").text, "ORCPT=rfc822;jane+2Btag@example.com");
  EXPECT_EQ(OrcptParameter("\"a=b c\"@example.com").text, "ORCPT=rfc822;\"a+3Db+20c\"@example.com");
  EXPECT_EQ(OrcptParameter("").problem, DsnProblem::kEmpty);
  EXPECT_EQ(OrcptParameter("<>").problem, DsnProblem::kEmpty);
  EXPECT_EQ(OrcptParameter("jürgen@example.com").problem, DsnProblem::kNotAscii);
  // 500 characters after "ORCPT=": "rfc822;" and 493 of the address.
  const std::string at_limit = std::string(493 - 12, 'a') + "@example.com";
  EXPECT_EQ(OrcptParameter(at_limit).problem, DsnProblem::kNone);
  EXPECT_EQ(OrcptParameter("a" + at_limit).problem, DsnProblem::kTooLong);
  // The limit counts the encoded form.
  EXPECT_EQ(OrcptParameter(std::string(200, '+') + "@example.com").problem, DsnProblem::kTooLong);
}

TEST(DsnParametersTest, Envid) {
  EXPECT_EQ(EnvidParameter("<AbCdEfGhIjKlMnOpQrStUv@mail.example.com>").text,
            "ENVID=AbCdEfGhIjKlMnOpQrStUv@mail.example.com");
  EXPECT_EQ(EnvidParameter("<a+b=c@[192.0.2.1]>").text, "ENVID=a+2Bb+3Dc@[192.0.2.1]");
  for (const char* bad : {"", "<>", "abc@example.com", "<abc@example.com", "<a b@example.com>", "<ä@example.com>"}) {
    EXPECT_EQ(EnvidParameter(bad).problem, DsnProblem::kInvalidMessageId) << bad;
  }
  EXPECT_EQ(EnvidParameter("<" + std::string(100, 'a') + ">").problem, DsnProblem::kNone);
  EXPECT_EQ(EnvidParameter("<" + std::string(101, 'a') + ">").problem, DsnProblem::kTooLong);
}

}  // namespace
}  // namespace tessiva::smtp
