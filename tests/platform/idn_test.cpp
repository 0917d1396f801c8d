#include "platform/idn.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessiva::platform {
namespace {

// The sources' UTF-8, whatever the narrow literals' code page is.
std::string Utf8(std::u8string_view text) { return std::string(text.begin(), text.end()); }

// What libidn2 and Windows' IdnToAscii (Wine's too) agree on.
TEST(IdnTest, ConvertsToALabels) {
  const struct {
    std::string utf8;
    std::string ascii;
  } cases[] = {
      {Utf8(u8"bücher.example"), "xn--bcher-kva.example"},
      {Utf8(u8"mail.bücher.example"), "mail.xn--bcher-kva.example"},
      {Utf8(u8"münchen.de"), "xn--mnchen-3ya.de"},
      {Utf8(u8"例え.テスト"), "xn--r8jz45g.xn--zckzah"},
      {Utf8(u8"παράδειγμα.δοκιμή"), "xn--hxajbheg2az3al.xn--jxalpdlp"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToAsciiDomain(c.utf8), std::optional<std::string>(c.ascii)) << c.utf8;
}

TEST(IdnTest, UpperCaseIsMappedToLower) {
  EXPECT_EQ(ToAsciiDomain(Utf8(u8"BÜCHER.example")), std::optional<std::string>("xn--bcher-kva.example"));
  EXPECT_EQ(ToAsciiDomain(Utf8(u8"Bücher.Example")), std::optional<std::string>("xn--bcher-kva.example"));
}

TEST(IdnTest, AsciiStaysAsWritten) {
  for (const std::string ascii : {"example.com", "Mail.Example.COM", "xn--bcher-kva.example", "_smtp.example", "[192.0.2.1]",
                            "localhost", "example.com."}) {
    EXPECT_EQ(ToAsciiDomain(ascii), std::optional<std::string>(ascii)) << ascii;
  }
}

TEST(IdnTest, RefusedDomains) {
  for (const std::string& refused : std::vector<std::string>{
           "",
           "b\xfc" "cher.example",              // Latin-1, not UTF-8
           "b\xc3" ".example",                  // a cut sequence
           "\xed\xa0\x80.example",              // a surrogate
           Utf8(u8"bücher..example"),           // an empty label
           Utf8(u8".bücher.example"),
           Utf8(u8"-bücher.example"),           // a hyphen at either end of a label
           Utf8(u8"bücher-.example"),
           Utf8(u8"bücher .example"),           // a blank
           Utf8(u8"xn--abü.example"),           // an A-label's prefix on a U-label
           Utf8(u8"a\u200db\u00fc.example"),    // a joiner where no script needs one
       }) {
    EXPECT_EQ(ToAsciiDomain(refused), std::nullopt) << refused;
  }
  // 63 octets is the most a label may have, in its A-label form too.
  EXPECT_EQ(ToAsciiDomain(Utf8(u8"ü") + std::string(70, 'a') + ".example"), std::nullopt);
}

// Where the systems differ. libidn2 follows IDNA 2008: symbols are
// refused, and sharp s and final sigma are letters of their own. Wine's
// IdnToAscii follows IDNA 2003, which allows symbols and maps those two
// to "ss" and "σ", a different domain: Windows refuses such a domain
// rather than send to another one.
TEST(IdnTest, CharactersIdna2003MapsElsewhere) {
  const std::string sharp_s = Utf8(u8"faß.de");
  const std::string capital_sharp_s = Utf8(u8"FAẞ.de");
  const std::string final_sigma = Utf8(u8"σοφος.gr");
#ifdef _WIN32
  EXPECT_EQ(ToAsciiDomain(sharp_s), std::nullopt);
  EXPECT_EQ(ToAsciiDomain(capital_sharp_s), std::nullopt);
  EXPECT_EQ(ToAsciiDomain(final_sigma), std::nullopt);
#else
  EXPECT_EQ(ToAsciiDomain(sharp_s), std::optional<std::string>("xn--fa-hia.de"));
  EXPECT_EQ(ToAsciiDomain(final_sigma), std::optional<std::string>("xn--0xaajbq.gr"));
  const std::string symbols = Utf8(u8"☺\xf0\x9f\x98\x80.example");
  EXPECT_EQ(ToAsciiDomain(symbols), std::nullopt);
#endif
}

TEST(IdnTest, Utf8Validity) {
  EXPECT_TRUE(IsValidUtf8(""));
  const std::string valid = Utf8(u8"Grüße, 例え, \xf0\x9f\x98\x80");  // not in a macro: Windows' narrow code page has no 例
  EXPECT_TRUE(IsValidUtf8(valid));
  for (const char* invalid : {"\x80", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xf8\x88\x80\x80\x80",
                              "\xc3", "a\xe2\x82"}) {
    EXPECT_FALSE(IsValidUtf8(invalid)) << invalid;
  }
}

}  // namespace
}  // namespace tessiva::platform
