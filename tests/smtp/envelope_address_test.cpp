/*
 * Runs tables of input through ParseEnvelopeAddress and IsValidHeloDomain, the two checks on text
 * that goes into SMTP commands. The parser takes what stands between the brackets, or the trimmed
 * text where there is no pair, and returns it together with one fault. Where several faults apply
 * the table fixes which one is told, so the order of the parser's checks is part of what is
 * tested.
 */
#include "smtp/envelope_address.h"

#include <gtest/gtest.h>

#include <string>

namespace tessiva::smtp {
namespace {

using namespace std::string_literals;
using Fault = EnvelopeAddressFault;

TEST(EnvelopeAddress, OneAddressBetweenTheBracketsAndNothingElse) {
  struct Case {
    std::string text;
    std::string address;
    Fault fault;
  };
  const std::string local64(64, 'l');
  const std::string domain255 = std::string(251, 'd') + ".org";
  // Two letters of two octets each in UTF-8, whatever the build's charset.
  const auto local_utf8 = [](std::size_t ascii) { return std::string(ascii, 'l') + "\xC3\xBC\xC3\xBC@example.org"; };
  // Lengths count octets: local_utf8(60) has 60 + 4 = 64 in its local part and passes the limit,
  // 61 makes 65 and does not. The path counts the "@" and both brackets: 64 + 1 + 189 + 2 = 256 is
  // accepted, one more is not. A domain of 256 octets also breaks the path limit but is told as
  // kDomainTooLong, and an empty local part comes before either length. Text without an "@" is all
  // local part, hence the fault for 100,000 letters.
  const Case cases[] = {
      {"anna@example.org", "anna@example.org", Fault::kNone},
      {"  anna@example.org \t", "anna@example.org", Fault::kNone},
      {"Anna Berg <anna@example.org>", "anna@example.org", Fault::kNone},
      {"<anna@example.org>", "anna@example.org", Fault::kNone},
      {"Anna <anna@example.org>  ", "anna@example.org", Fault::kNone},
      {"postmaster", "postmaster", Fault::kNone},  // a local relay's user
      {"\"john doe\"@example.org", "\"john doe\"@example.org", Fault::kNone},
      {"\"a@b\\\"c d\"@example.org", "\"a@b\\\"c d\"@example.org", Fault::kNone},
      // A "<" opens the brackets wherever it stands, in quotes too.
      {"\"a<b>c\"@example.org", "b", Fault::kNotOneAddress},
      {"\"john doe\"", "\"john doe\"", Fault::kNone},
      {"user@[192.0.2.1]", "user@[192.0.2.1]", Fault::kNone},
      // Outside ASCII only in the display name, which the header encodes.
      {"Jürgen Müller <j@example.org>", "j@example.org", Fault::kNone},
      // International addresses: a local part or a domain outside ASCII,
      // in UTF-8 or in code page 1252; the other faults are told first.
      {"jürgen@köln.example", "jürgen@köln.example", Fault::kInternational},
      {"Jürgen <jürgen@example.org>", "jürgen@example.org", Fault::kInternational},
      {"anna@köln.example", "anna@köln.example", Fault::kInternational},
      {"\"jü rgen\"@example.org", "\"jü rgen\"@example.org", Fault::kInternational},
      {"jürgen", "jürgen", Fault::kInternational},
      {"j\xFCrgen@example.org", "j\xFCrgen@example.org", Fault::kInternational},
      {"jü rgen@example.org", "jü rgen@example.org", Fault::kNotOneAddress},
      {local_utf8(60), local_utf8(60), Fault::kInternational},
      {local_utf8(61), local_utf8(61), Fault::kLocalPartTooLong},
      // Parameters and second addresses of the user's making.
      {"a@example.org> NOTIFY=NEVER", "a@example.org> NOTIFY=NEVER", Fault::kNotOneAddress},
      {"anna <anna@example.org", "anna <anna@example.org", Fault::kNotOneAddress},
      {"<a@example.org> NOTIFY=NEVER", "a@example.org", Fault::kNotOneAddress},
      {"Anna <a@example.org> <b@example.org>", "a@example.org", Fault::kNotOneAddress},
      {"Anna <<a@example.org>>", "<a@example.org", Fault::kNotOneAddress},
      {"Anna < a@example.org>", " a@example.org", Fault::kNotOneAddress},
      {"a b@example.org", "a b@example.org", Fault::kNotOneAddress},
      {"a@exa mple.org", "a@exa mple.org", Fault::kNotOneAddress},
      {"a\tb@example.org", "a\tb@example.org", Fault::kNotOneAddress},
      {"a\x1b[2J@example.org", "a\x1b[2J@example.org", Fault::kNotOneAddress},
      {"a@example.org\x7fx", "a@example.org\x7fx", Fault::kNotOneAddress},
      {"<a@example.org\r\nRSET>", "a@example.org\r\nRSET", Fault::kNotOneAddress},
      {"\"a\x01\"@example.org", "\"a\x01\"@example.org", Fault::kNotOneAddress},
      {"\"a\\\x01\"@example.org", "\"a\\\x01\"@example.org", Fault::kNotOneAddress},
      {"\"unclosed@example.org", "\"unclosed@example.org", Fault::kNotOneAddress},
      {"\"a\"b@example.org", "\"a\"b@example.org", Fault::kNotOneAddress},
      {"@example.org", "@example.org", Fault::kNotOneAddress},
      {"anna@", "anna@", Fault::kNotOneAddress},
      {"", "", Fault::kEmpty},
      {"   ", "", Fault::kEmpty},
      {"Anna <>", "", Fault::kEmpty},
      // RFC 5321's limits, at each edge.
      {local64 + "@example.org", local64 + "@example.org", Fault::kNone},
      {local64 + "l@example.org", local64 + "l@example.org", Fault::kLocalPartTooLong},
      {"a@" + domain255, "a@" + domain255, Fault::kPathTooLong},  // 259 with its brackets
      {"@" + domain255, "@" + domain255, Fault::kNotOneAddress},
      {"a@" + domain255 + "x", "a@" + domain255 + "x", Fault::kDomainTooLong},
      {local64 + "@" + std::string(189, 'd'), local64 + "@" + std::string(189, 'd'), Fault::kNone},  // 256
      {local64 + "@" + std::string(190, 'd'), local64 + "@" + std::string(190, 'd'), Fault::kPathTooLong},
      {std::string(100'000, 'x'), std::string(100'000, 'x'), Fault::kLocalPartTooLong},
  };
  for (const Case& c : cases) {
    // Cut to 80 characters because one case is 100,000 long and would flood a failure's output.
    SCOPED_TRACE(c.text.substr(0, 80));
    const EnvelopeAddress parsed = ParseEnvelopeAddress(c.text);
    EXPECT_EQ(parsed.address, c.address);
    EXPECT_EQ(parsed.fault, c.fault) << DescribeFault(parsed.fault);
    // Valid() is false for kInternational as well, although such an address is well formed; a
    // caller that wants to let it through has to look at the fault.
    EXPECT_EQ(parsed.Valid(), c.fault == Fault::kNone);
  }
}

TEST(EnvelopeAddress, HeloDomains) {
  // The s suffix makes each element a std::string, which the braced list needs to have one element
  // type. 255 octets is the longest domain accepted, and a bare "x" without a dot passes.
  for (const std::string& domain : {"client.example.org"s, "[192.0.2.1]"s, "x"s, std::string(255, 'd')}) {
    EXPECT_TRUE(IsValidHeloDomain(domain)) << domain;
  }
  // One octet over the limit, then space, tab, escape, DEL and CR LF. A line break let through
  // here would end the HELO or EHLO line and start another command.
  for (const std::string& domain :
       {""s, std::string(256, 'd'), std::string(100'000, 'd'), "a b"s, "a\tb"s, "a\x1b!"s, "a\x7f"s, "a\r\n"s}) {
    EXPECT_FALSE(IsValidHeloDomain(domain)) << domain.substr(0, 80);
  }
}

}  // namespace
}  // namespace tessiva::smtp
