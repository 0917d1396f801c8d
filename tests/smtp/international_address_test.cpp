#include "smtp/international_address.h"

#include <gtest/gtest.h>

namespace tessiva::smtp {
namespace {

TEST(InternationalAddressTest, EnvelopeForms) {
  const struct {
    const char* address;
    const char* envelope;
    bool needs_smtputf8;
  } cases[] = {
      {"jane@example.com", "jane@example.com", false},
      {"jane@bücher.example", "jane@xn--bcher-kva.example", false},
      {"jürgen@bücher.example", "jürgen@xn--bcher-kva.example", true},
      {"jürgen@example.com", "jürgen@example.com", true},
      {"\"a@b\"@bücher.example", "\"a@b\"@xn--bcher-kva.example", false},
      {"root@[192.0.2.1]", "root@[192.0.2.1]", false},
  };
  for (const auto& c : cases) {
    const InternationalAddress form = ToEnvelopeForm(c.address);
    EXPECT_EQ(form.problem, InternationalAddressProblem::kNone) << c.address;
    EXPECT_EQ(form.envelope, c.envelope) << c.address;
    EXPECT_EQ(form.needs_smtputf8, c.needs_smtputf8) << c.address;
  }
  const InternationalAddress parts = ToEnvelopeForm("jürgen@Bücher.example");
  EXPECT_EQ(parts.local_part, "jürgen");
  EXPECT_EQ(parts.domain, "Bücher.example");
}

TEST(InternationalAddressTest, Problems) {
  const struct {
    const char* address;
    InternationalAddressProblem problem;
  } cases[] = {
      {"jane", InternationalAddressProblem::kNoAt},
      {"@example.com", InternationalAddressProblem::kEmptyLocalPart},
      {"jane@", InternationalAddressProblem::kEmptyDomain},
      {"j\xfcrgen@example.com", InternationalAddressProblem::kInvalidUtf8},
      {"jane@b\xfc" "cher.example", InternationalAddressProblem::kInvalidDomain},
      {"jane@bücher..example", InternationalAddressProblem::kInvalidDomain},
  };
  for (const auto& c : cases) {
    const InternationalAddress form = ToEnvelopeForm(c.address);
    EXPECT_EQ(form.problem, c.problem) << c.address;
    EXPECT_TRUE(form.envelope.empty()) << c.address;
  }
}

}  // namespace
}  // namespace tessiva::smtp
