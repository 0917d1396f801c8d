/*
 * Checks how ToEnvelopeForm turns an address into the form used in the SMTP envelope, with the
 * domain in ASCII and a flag for SMTPUTF8. A refused address gives a problem and an empty
 * envelope, so the problem has to be looked at first.
 */
#include "smtp/international_address.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tessiva::smtp {
namespace {

// The sources' UTF-8, whatever the narrow literals' code page is.
std::string Utf8(std::u8string_view text) { return std::string(text.begin(), text.end()); }

TEST(InternationalAddressTest, EnvelopeForms) {
  // The flag depends on the local part alone: "bücher" has the ASCII form "xn--bcher-kva", but
  // "jürgen" has none and stays UTF-8. An "@" within quotes does not divide the address.
  const struct {
    std::string address;
    std::string envelope;
    bool needs_smtputf8;
  } cases[] = {
      {"jane@example.com", "jane@example.com", false},
      {Utf8(u8"jane@bücher.example"), "jane@xn--bcher-kva.example", false},
      {Utf8(u8"jürgen@bücher.example"), Utf8(u8"jürgen@xn--bcher-kva.example"), true},
      {Utf8(u8"jürgen@example.com"), Utf8(u8"jürgen@example.com"), true},
      {Utf8(u8"\"a@b\"@bücher.example"), "\"a@b\"@xn--bcher-kva.example", false},
      {"root@[192.0.2.1]", "root@[192.0.2.1]", false},
  };
  for (const auto& c : cases) {
    const InternationalAddress form = ToEnvelopeForm(c.address);
    EXPECT_EQ(form.problem, InternationalAddressProblem::kNone) << c.address;
    EXPECT_EQ(form.envelope, c.envelope) << c.address;
    EXPECT_EQ(form.needs_smtputf8, c.needs_smtputf8) << c.address;
  }
  // The parts keep the spelling given, capital and umlaut included.
  const InternationalAddress parts = ToEnvelopeForm(Utf8(u8"jürgen@Bücher.example"));
  EXPECT_EQ(parts.local_part, Utf8(u8"jürgen"));
  EXPECT_EQ(parts.domain, Utf8(u8"Bücher.example"));
}

TEST(InternationalAddressTest, Problems) {
  // A lone \xfc is not valid UTF-8; which problem results depends on the side of the "@". The
  // second literal is divided because "c" is a hex digit and would extend the escape.
  const struct {
    std::string address;
    InternationalAddressProblem problem;
  } cases[] = {
      {"jane", InternationalAddressProblem::kNoAt},
      {"@example.com", InternationalAddressProblem::kEmptyLocalPart},
      {"jane@", InternationalAddressProblem::kEmptyDomain},
      {"j\xfcrgen@example.com", InternationalAddressProblem::kInvalidUtf8},
      {"jane@b\xfc" "cher.example", InternationalAddressProblem::kInvalidDomain},
      {Utf8(u8"jane@bücher..example"), InternationalAddressProblem::kInvalidDomain},
  };
  for (const auto& c : cases) {
    const InternationalAddress form = ToEnvelopeForm(c.address);
    EXPECT_EQ(form.problem, c.problem) << c.address;
    EXPECT_TRUE(form.envelope.empty()) << c.address;
  }
}

}  // namespace
}  // namespace tessiva::smtp
