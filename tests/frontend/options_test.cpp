#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "frontend/options.h"

namespace tessiva::frontend {
namespace {

using Strings = std::vector<std::string>;

TEST(FindOption, SyntaxAndQuotes) {
  struct Case {
    Strings args;
    const char* name;
    bool found;
    const char* value;
  };
  const Case cases[] = {
      {{"/HOST=mail"}, "/HOST", true, "mail"},
      {{"/host:mail"}, "/HOST", true, "mail"},
      {{"/HOSTmail"}, "/HOST", true, "mail"},
      {{"/Host=Mail.Example.COM"}, "/HOST", true, "Mail.Example.COM"},  // the value keeps its case
      {{"/TOM"}, "/TO", true, "M"},                                       // a name as prefix matches
      {{"/TO=x", "/TO=y"}, "/TO", true, "x"},                             // only the first counts
      {{"/SUBJECT=x", "/TO=y"}, "/TO", true, "y"},
      {{"/TO="}, "/TO", true, ""},
      {{"/TO"}, "/TO", true, ""},
      {{"/TO::x"}, "/TO", true, ":x"},                                    // one separator is dropped
      {{"/SUBJECT='Hi'"}, "/SUBJECT", true, "Hi"},
      {{"/SUBJECT='Hi there'"}, "/SUBJECT", true, "Hi there"},
      {{"/SUBJECT=\"'Hi'\""}, "/SUBJECT", true, "Hi"},                    // double, then single
      {{"/SUBJECT='\"Hi\"'"}, "/SUBJECT", true, "\"Hi\""},                // single only: inner stays
      {{"/SUBJECT=\""}, "/SUBJECT", true, ""},                            // one quote alone
      {{"/SUBJECT='"}, "/SUBJECT", true, ""},
      {{"/SUBJECT=\"Hi"}, "/SUBJECT", true, "\"Hi"},
      {{"/SUBJECT=a\"b\""}, "/SUBJECT", true, "a\"b\""},
      {{"HOST=mail"}, "/HOST", false, ""},
      {{"/HOS"}, "/HOST", false, ""},
      {{}, "/HOST", false, ""},
      {{"/\xC3\xA4=1"}, "/\xC3\x84", false, ""},                          // only a-z fold
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " in " + (c.args.empty() ? "" : c.args[0]));
    const CommandLine line("/bin/tessiva", c.args);
    std::string value = "stale";
    EXPECT_EQ(FindOption(line, c.name, value), c.found);
    EXPECT_EQ(value, c.value);
  }
}

// What the console may show of an argument that no option takes: never a
// value, with or without a separator.
TEST(ShownOptionName, TheLettersOfTheNameAlone) {
  const std::pair<const char*, const char*> cases[] = {
      {"/SUBJCT=Hallo", "/SUBJCT"},
      {"/PASWORD:geheim", "/PASWORD"},
      {"/PASWORDgeheim123", "/PASWORD"},
      {"/paswortGEHEIM", "/paswort"},
      {"/Subjekt:Hallo", "/Subjekt"},
      {"/PASWORD123", "/PASWORD"},
      {"/PASW\xC3\x96RTER", "/PASW"},
      {"/x", "/x"},
      {"/?x", "/"},
      {"/", "/"},
      {"/etc/rep/mial.txt", "/etc"},
      {"/ABCDEFGHIJKLMNOPQRSTUVWXYZ", "/ABCDEFGHIJKLMNOPQRST"},
  };
  for (const auto& [arg, shown] : cases) EXPECT_EQ(ShownOptionName(arg), shown) << arg;
}

TEST(HasSwitch, WholeArgumentCaseInsensitive) {
  const CommandLine line("/bin/tessiva", {"/TO=x", "/ras", "/RASPROFILE=x"});
  EXPECT_TRUE(HasSwitch(line, "/RAS"));
  EXPECT_FALSE(HasSwitch(line, "/RASP"));
  EXPECT_FALSE(HasSwitch(line, "/TO"));
  EXPECT_FALSE(HasSwitch(CommandLine("/bin/tessiva", {"/RASPROFILE=x"}), "/RAS"));
  // Argument 0 is the program, never a switch.
  EXPECT_FALSE(HasSwitch(CommandLine("/?", {}), "/?"));
}

TEST(Lists, SplitToListAndTakeListItem) {
  struct Case {
    const char* text;
    Strings items;
  };
  const Case cases[] = {
      {"a;b", {"a", "b"}},
      {"a;b;", {"a", "b"}},
      {"a;;b", {"a"}},
      {";a", {}},
      {"", {}},
      {"a; b;;c", {"a", " b"}},
      {" a ", {" a "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Strings list = {"kept"};
    SplitToList(c.text, ';', list);
    Strings expected = {"kept"};
    expected.insert(expected.end(), c.items.begin(), c.items.end());
    EXPECT_EQ(list, expected);
  }
  std::string text = "x;y;z";
  EXPECT_EQ(TakeListItem(text, ';'), "x");
  EXPECT_EQ(text, "y;z");
  text = "last";
  EXPECT_EQ(TakeListItem(text, ';'), "last");
  EXPECT_EQ(text, "");
}

TEST(Lists, RecipientsFromEveryOptionSpelling) {
  for (const char* arg : {"/to:a;b", "/TO=a;b", "/TOa;b"}) {
    std::string value;
    ASSERT_TRUE(FindOption(CommandLine("/bin/tessiva", {arg}), "/TO", value)) << arg;
    Strings list;
    SplitToList(value, ';', list);
    EXPECT_EQ(list, (Strings{"a", "b"})) << arg;
  }
}

TEST(SplitCommandLineText, Rules) {
  struct Case {
    const char* text;
    Strings args;
  };
  const Case cases[] = {
      {"", {}},
      {"   \t  ", {}},
      {"a b", {"a", "b"}},
      {"  a\t\tb  ", {"a", "b"}},
      {"/SUBJECT=\"Hi there!\" /TO=x", {"/SUBJECT=Hi there!", "/TO=x"}},  // quotes in the middle
      {"\"a b\"c", {"a bc"}},
      {"a\"\"b", {"ab"}},                 // an empty quoted stretch inside an argument
      {"\"\" a \"\"", {"a"}},             // pairs between arguments yield nothing
      {"\"\"\"\"x", {"x"}},
      {"\" \"", {" "}},                   // a quoted blank is an argument
      {"\"unterminated quote", {"unterminated quote"}},
      {"a \"b c", {"a", "b c"}},
      {"a\x01" "b\x1f" "c", {"a", "b", "c"}},  // control bytes separate
      {"\"a\x01" "b\"", {"a\x01" "b"}},        // except inside quotes
      {"a\xA0" "b", {"a\xA0" "b"}},            // bytes above 127 belong to the argument
      {"'a b'", {"'a", "b'"}},                 // single quotes do not group
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SplitCommandLineText(c.text), c.args);
  }
  // The text ends at a NUL byte.
  EXPECT_EQ(SplitCommandLineText(std::string_view("a\0b c", 5)), (Strings{"a"}));
  // A long argument is kept whole.
  const std::string longArg(5000, 'x');
  EXPECT_EQ(SplitCommandLineText(longArg), (Strings{longArg}));
}

}  // namespace
}  // namespace tessiva::frontend
