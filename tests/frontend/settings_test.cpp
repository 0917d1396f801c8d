// Gathering the settings in process: the files are texts held by the test.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frontend/settings.h"
#include "platform/exception.h"

namespace tessiva::frontend {
namespace {

using namespace std::string_literals;

using Lines = std::vector<std::string>;
// A file's text; nullopt for a file that exists but cannot be read.
using Files = std::map<std::string, std::optional<std::string>>;
// Settings by field name, lists joined by "|"; a case names the fields it
// is about.
using Fields = std::map<std::string, std::string>;
using Problems = std::vector<SettingsProblem>;

const std::string kProgram = "/opt/tessiva/tessiva";
const std::string kIni = "/opt/tessiva/tessiva.INI";

class TestFiles final : public SettingFiles {
 public:
  explicit TestFiles(Files files) : files_(std::move(files)) {}

  std::optional<std::string> Text(const std::string& name) const override {
    const auto found = files_.find(name);
    if (found == files_.end()) return std::nullopt;
    if (!found->second) throw platform::InOutError("Cannot open file '" + name + "': Permission denied");
    return found->second;
  }

  FileAccess Access(const std::string& name) const override {
    const auto found = files_.find(name);
    if (found == files_.end()) return FileAccess::kMissing;
    return found->second ? FileAccess::kReadable : FileAccess::kUnreadable;
  }

 private:
  Files files_;
};

GatheredSettings Gather(const Files& files, const Lines& args, bool slash_may_begin_a_path = kSlashMayBeginAPath) {
  return GatherSettings(CommandLine(kProgram, args), TestFiles(files), slash_may_begin_a_path);
}

std::string Join(const Lines& items) {
  std::string joined;
  for (std::size_t i = 0; i < items.size(); ++i) joined += (i == 0 ? "" : "|") + items[i];
  return joined;
}

Fields FieldsOf(const Settings& s) {
  return {
      {"host", s.host},
      {"port", s.port},
      {"user_id", s.user_id},
      {"sender", s.sender},
      {"reply_to", s.reply_to},
      {"subject", s.subject},
      {"recipients", Join(s.recipients)},
      {"to_header", s.to_header},
      {"cc_header", s.cc_header},
      {"attachments", Join(s.attachments)},
      {"body", Join(s.body)},
      {"ras_profile", s.ras_profile},
      {"ras_user_name", s.ras_user_name},
      {"ras_password", s.ras_password},
      {"ras_hang_up", s.ras_hang_up ? "yes" : "no"},
  };
}

std::string Describe(const Problems& problems) {
  std::string text;
  for (const SettingsProblem& p : problems) text += "\n  " + std::to_string(p.code) + " " + p.text;
  return text.empty() ? " none" : text;
}

struct Case {
  const char* name;
  Files files;
  Lines args;
  Fields fields;
  Problems problems;
};

void Check(const Case& c) {
  SCOPED_TRACE(c.name);
  const GatheredSettings gathered = Gather(c.files, c.args);
  EXPECT_FALSE(gathered.read_error.has_value());
  EXPECT_EQ(gathered.problems, c.problems) << "problems:" << Describe(gathered.problems);
  const Fields fields = FieldsOf(gathered.settings);
  for (const auto& [name, value] : c.fields) {
    const auto found = fields.find(name);
    ASSERT_NE(found, fields.end()) << "no field " << name;
    EXPECT_EQ(found->second, value) << name;
  }
}

TEST(GatherSettings, LaterSourcesReplaceEarlierOnesWhileListsGrow) {
  // Each source names itself in SUBJECT and adds a recipient.
  const Files sources = {
      {kIni, "SUBJECT=ini\nTO=ini@x\n"},
      {"a.txt", "SUBJECT=a\nTO=a@x\n"},
      {"b.txt", "SUBJECT=b\nTO=b@x\n"},
  };
  const Case cases[] = {
      {"the .INI file alone", sources, {}, {{"subject", "ini"}, {"recipients", "ini@x"}}, {}},
      {"a first-argument script after the .INI file",
       sources,
       {"a.txt"},
       {{"subject", "a"}, {"recipients", "ini@x|a@x"}, {"to_header", "a@x"}},
       {}},
      {"/SCRIPT after the first argument, wherever it stands",
       sources,
       {"a.txt", "/SUBJECT=opt", "/SCRIPT=b.txt"},
       {{"subject", "opt"}, {"recipients", "ini@x|a@x|b@x"}, {"to_header", "b@x"}},
       {}},
      {"options last",
       sources,
       {"a.txt", "/SCRIPT=b.txt", "/TO=o@x;p@x"},
       {{"subject", "b"}, {"recipients", "ini@x|a@x|b@x|o@x|p@x"}, {"to_header", "o@x, p@x"}},
       {}},
      {"the same script both ways is read twice",
       sources,
       {"a.txt", "/SCRIPT=a.txt"},
       {{"recipients", "ini@x|a@x|a@x"}},
       {}},
      {"a first argument without a slash names a script, even one that looks like a setting",
       {},
       {"TO=a@x", "/TO=b@x"},
       {{"recipients", ""}},
       {{kExitNoInput, "Skriptdatei TO=a@x nicht gefunden"}}},
      {"of two equal options the first counts",
       {},
       {"/SUBJECT=eins", "/subject:zwei", "/TO=x@x;y@x", "/TO=z@x"},
       {{"subject", "eins"}, {"recipients", "x@x|y@x"}},
       {}},
      {"an option's quotes go, a script value's stay",
       {{"s.txt", "SUBJECT=\"Hallo Welt\"\nREPLYTO='r@x'\n"}},
       {"s.txt", "/TO=\"a@x;b@x\"", "/SENDER='Sam <s@x>'"},
       {{"subject", "\"Hallo Welt\""}, {"reply_to", "'r@x'"}, {"sender", "Sam <s@x>"}, {"recipients", "a@x|b@x"}},
       {}},
      {"copies join the envelope in reading order; only TO and CC have a header, of their last value",
       {{"s.txt", "CC=c1@x\nTO=t1@x\nBCC=b1@x\nCC=c2@x;c3@x\n"}},
       {"s.txt", "/BCC=b2@x", "/TO=t2@x", "/CC=c4@x"},
       {{"recipients", "c1@x|t1@x|b1@x|c2@x|c3@x|t2@x|c4@x|b2@x"}, {"to_header", "t2@x"}, {"cc_header", "c4@x"}},
       {}},
      {"a list ends at its first empty item and keeps blanks",
       {{"s.txt", "TO=a@x;;b@x\nTO=;c@x\nATT= eins.bin ;zwei.bin;\n"},
        {" eins.bin ", ""},
        {"zwei.bin", ""},
        {"drei.bin", ""}},
       {"s.txt", "/ATT=drei.bin", "/TO=d@x"},
       {{"recipients", "a@x|d@x"}, {"attachments", " eins.bin |zwei.bin|drei.bin"}},
       {}},
      {"the reply address stands in for a missing sender",
       {},
       {"/REPLYTO=r@x", "/TO=a@x"},
       {{"sender", "r@x"}, {"reply_to", "r@x"}},
       {}},
      {"a sender given stays; neither given leaves both empty",
       {{"s.txt", "SENDER=s@x\n"}},
       {"s.txt", "/REPLYTO=r@x", "/TO=a@x"},
       {{"sender", "s@x"}, {"reply_to", "r@x"}},
       {}},
      {"no sender, no reply address", {}, {"/TO=a@x"}, {{"sender", ""}, {"reply_to", ""}}, {}},
      {"defaults",
       {},
       {"/TO=a@x"},
       {{"host", "localhost"},
        {"port", "smtp"},
        {"user_id", ""},
        {"subject", ""},
        {"body", ""},
        {"ras_profile", ""},
        {"ras_hang_up", "yes"}},
       {}},
      {"every setting from a script",
       {{"s.txt",
         "HOST=mail:2525\nUSERID=client\nSENDER=s@x\nREPLYTO=r@x\nSUBJECT=Betreff\nTO=t@x\nCC=c@x\nBCC=b@x\n"
         "ATT=a.bin\nRASPROFILE=Büro\nRASUSERNAME=nutzer\nRASPASSWORD=geheim\nRASHANGUP=NO\n"},
        {"a.bin", ""}},
       {"s.txt"},
       {{"host", "mail"},
        {"port", "2525"},
        {"user_id", "client"},
        {"sender", "s@x"},
        {"reply_to", "r@x"},
        {"subject", "Betreff"},
        {"recipients", "t@x|c@x|b@x"},
        {"to_header", "t@x"},
        {"cc_header", "c@x"},
        {"attachments", "a.bin"},
        {"ras_profile", "Büro"},
        {"ras_user_name", "nutzer"},
        {"ras_password", "geheim"},
        {"ras_hang_up", "no"}},
       {}},
      {"every setting from the command line",
       {{"a.bin", ""}},
       {"/HOST=mail:2525", "/USERID=client", "/SENDER=s@x", "/REPLYTO=r@x", "/SUBJECT=Betreff", "/TO=t@x",
        "/CC=c@x", "/BCC=b@x", "/ATT=a.bin", "/RASPROFILE=Büro", "/RASUSERNAME=nutzer", "/RASPASSWORD=geheim",
        "/RASHANGUP=NO"},
       {{"host", "mail"},
        {"port", "2525"},
        {"user_id", "client"},
        {"sender", "s@x"},
        {"reply_to", "r@x"},
        {"subject", "Betreff"},
        {"recipients", "t@x|c@x|b@x"},
        {"to_header", "t@x"},
        {"cc_header", "c@x"},
        {"attachments", "a.bin"},
        {"ras_profile", "Büro"},
        {"ras_user_name", "nutzer"},
        {"ras_password", "geheim"},
        {"ras_hang_up", "no"}},
       {}},
      {"only NO, exactly, switches the hang-up off",
       {{"s.txt", "RASHANGUP=NO\nRASHANGUP=no\n"}},
       {"s.txt", "/TO=a@x"},
       {{"ras_hang_up", "yes"}},
       {}},
      {"an option switches it off after a script left it on",
       {{"s.txt", "RASHANGUP=\n"}},
       {"s.txt", "/TO=a@x", "/RASHANGUP=NO"},
       {{"ras_hang_up", "no"}},
       {}},
      {"a body file replaces the scripts' text",
       {{"s.txt", "TO=a@x\nBODYBEGIN\naus dem Skript\nBODYEND\n"}, {"text.txt", "aus der Datei\r\nzwei"}},
       {"s.txt", "/BODY=text.txt"},
       {{"body", "aus der Datei|zwei"}},
       {}},
      {"an empty /BODY= keeps the script's text",
       {{"s.txt", "TO=a@x\nBODYBEGIN\naus dem Skript\nBODYEND\n"}},
       {"s.txt", "/BODY="},
       {{"body", "aus dem Skript"}},
       {}},
  };
  for (const Case& c : cases) Check(c);
}

TEST(GatherSettings, ScriptLines) {
  const Case cases[] = {
      {"keys in any case, with nothing around them; values as they stand",
       {{"s.txt", "Subject=Hallo\nSUBJECT = nein\n  SUBJECT=auch nein\nto=a@x; b@x \n"}},
       {"s.txt"},
       {{"subject", "Hallo"}, {"recipients", "a@x| b@x "}, {"to_header", "a@x,  b@x "}},
       {}},
      {"a line without = is its own key and value; other keys and empty keys are ignored",
       {{"s.txt", "TO\n=x@x\nFOO=bar\n\nHOSTNAME=nicht\n"}},
       {"s.txt"},
       {{"recipients", "TO"}, {"to_header", "TO"}, {"host", "localhost"}},
       {}},
      {"an option name is no script key",
       {{"s.txt", "/TO=a@x\nBODY=text.txt\nSCRIPT=b.txt\n"}, {"text.txt", "nein"}, {"b.txt", "TO=b@x"}},
       {"s.txt"},
       {{"recipients", ""}, {"body", ""}},
       {{kExitUsage, "Empfängeradresse fehlt"}}},
      {"the text between BODYBEGIN and BODYEND, sent as written",
       {{"s.txt", "TO=a@x\nBODYBEGIN\na=b\nHOST=kein Wert\n BODYEND\n\nbodyend\nSUBJECT=danach\n"}},
       {"s.txt"},
       {{"body", "a=b|HOST=kein Wert| BODYEND|"}, {"host", "localhost"}, {"subject", "danach"}},
       {}},
      {"BODYEND= with a value ends the text too; BODYBEGIN= starts it",
       {{"s.txt", "TO=a@x\nbodybegin=x\neins\nBodyEnd=y\n"}},
       {"s.txt"},
       {{"body", "eins"}},
       {}},
      {"a second BODYBEGIN starts afresh, also in a later file",
       {{"one.txt", "TO=a@x\nBODYBEGIN\nalt\nBODYEND\nBODYBEGIN\nneu\nBODYEND\n"},
        {"two.txt", "BODYBEGIN\nganz neu\n"}},
       {"one.txt", "/SCRIPT=two.txt"},
       {{"body", "ganz neu"}},
       {}},
      {"a file that ends inside the text leaves the next one outside it",
       {{kIni, "TO=a@x\nBODYBEGIN\nvom INI\n"}, {"s.txt", "SUBJECT=aus s\n"}},
       {"s.txt"},
       {{"body", "vom INI"}, {"subject", "aus s"}},
       {}},
      {"every line end; a NUL ends the text",
       {{"s.txt", "TO=a@x\r\nSUBJECT=s\rBODYBEGIN\n\n\reins\r\nBODYEND\0TO=b@x\n"s}},
       {"s.txt"},
       {{"recipients", "a@x"}, {"subject", "s"}, {"body", "||eins"}},
       {}},
  };
  for (const Case& c : cases) Check(c);
}

TEST(GatherSettings, TheServerWithAPort) {
  struct HostCase {
    std::string host;
    std::string name;  // empty: refused
    std::string port;
  };
  const HostCase cases[] = {
      {"mail", "mail", "smtp"},
      {"mail.example.org:2525", "mail.example.org", "2525"},
      {"localhost:submission", "localhost", "submission"},
      {"mail:65535", "mail", "65535"},
      {"[::1]", "::1", "smtp"},
      {"[2001:db8::1]:25", "2001:db8::1", "25"},
      {"2001:db8::1", "2001:db8::1", "smtp"},  // several colons: an address alone
      {"127.0.0.1:25", "127.0.0.1", "25"},
      {"mail:", "", ""},
      {":25", "", ""},
      {"mail:0", "", ""},
      {"mail:70000", "", ""},
      {"mail:sm tp", "", ""},
      {"[::1:25", "", ""},
      {"[::1]25", "", ""},
      {"[::1]:", "", ""},
      {"[]:25", "", ""},
  };
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.host);
    for (const bool by_script : {false, true}) {
      const GatheredSettings gathered = by_script ? Gather({{"s.txt", "TO=a@x\nHOST=" + c.host + "\n"}}, {"s.txt"})
                                                  : Gather({}, {"/TO=a@x", "/HOST=" + c.host});
      if (c.name.empty()) {
        EXPECT_EQ(gathered.problems, (Problems{{kExitUsage, "Ungültige Serverangabe " + c.host}}));
      } else {
        EXPECT_EQ(gathered.problems, Problems{});
        EXPECT_EQ(gathered.settings.host, c.name);
        EXPECT_EQ(gathered.settings.port, c.port);
      }
    }
  }
  // The option replaces the script's server; an empty one leaves none.
  const Case more[] = {
      {"/HOST after HOST",
       {{"s.txt", "TO=a@x\nHOST=alt:26\n"}},
       {"s.txt", "/HOST=neu"},
       {{"host", "neu"}, {"port", "smtp"}},
       {}},
      {"an empty /HOST", {}, {"/TO=a@x", "/HOST="}, {}, {{kExitUsage, "Servername fehlt"}}},
      {"an empty HOST", {{"s.txt", "TO=a@x\nHOST=\n"}}, {"s.txt"}, {}, {{kExitUsage, "Servername fehlt"}}},
  };
  for (const Case& c : more) Check(c);
}

TEST(GatherSettings, ProblemsAreToldInOrderWithTheirCodes) {
  const std::string long_subject(1023 - 9, 's');  // "Subject: " and these: the longest header line
  const Case cases[] = {
      {"no recipient", {}, {"/HOST=mail"}, {}, {{kExitUsage, "Empfängeradresse fehlt"}}},
      {"a missing first-argument script: no option is applied, nothing checked",
       {},
       {"nix.txt", "/TO=a@x", "/ATT=fehlt.bin", "/HOST=mail:0"},
       {{"recipients", ""}, {"attachments", ""}, {"host", "localhost"}},
       {{kExitNoInput, "Skriptdatei nix.txt nicht gefunden"}}},
      {"each missing script has its line; a missing .INI file none",
       {},
       {"nix.txt", "/SCRIPT=auch-nix.txt"},
       {},
       {{kExitNoInput, "Skriptdatei nix.txt nicht gefunden"},
        {kExitNoInput, "Skriptdatei auch-nix.txt nicht gefunden"}}},
      {"a missing /SCRIPT after a first script that was read",
       {{"s.txt", "TO=a@x\n"}},
       {"s.txt", "/SCRIPT=weg.txt"},
       {{"recipients", "a@x"}},
       {{kExitNoInput, "Skriptdatei weg.txt nicht gefunden"}}},
      {"attachments: every one, in order",
       {{"da.bin", ""}, {"gesperrt.bin", std::nullopt}},
       {"/TO=a@x", "/ATT=x.bin;da.bin;gesperrt.bin;a\nb.bin;y.bin"},
       {},
       {{kExitNoInput, "Anhang x.bin nicht gefunden"},
        {kExitNoInput, "Anhang gesperrt.bin kann nicht gelesen werden"},
        {kExitUsage, "Ein Anhangsname enthält einen Zeilenumbruch"},
        {kExitNoInput, "Anhang y.bin nicht gefunden"}}},
      {"a missing body file",
       {{"s.txt", "TO=a@x\nBODYBEGIN\nbleibt\nBODYEND\n"}},
       {"s.txt", "/BODY=text.txt"},
       {{"body", "bleibt"}},
       {{kExitNoInput, "Textdatei text.txt nicht gefunden"}}},
      {"a line break in every value that reaches a command or a header, in the order options are read",
       {{"s.txt", "USERID=u\nREPLYTO=r@x\nSENDER=s@x\nSUBJECT=alt\nHOST=mail\n"}},
       {"s.txt", "/HOST=evil\r\n", "/BCC=b@x\nRCPT TO:<c@x>", "/CC=c\r", "/TO=a@x\r\nDATA", "/SUBJECT=Hi\nBcc: x@x",
        "/SENDER=s\n", "/REPLYTO=a\rb", "/USERID=u\n"},
       {{"user_id", "u"}, {"reply_to", "r@x"}, {"sender", "s@x"}, {"subject", "alt"}, {"host", "mail"}},
       {{kExitUsage, "Die Option /USERID enthält einen Zeilenumbruch"},
        {kExitUsage, "Die Option /REPLYTO enthält einen Zeilenumbruch"},
        {kExitUsage, "Die Option /SENDER enthält einen Zeilenumbruch"},
        {kExitUsage, "Die Option /SUBJECT enthält einen Zeilenumbruch"},
        {kExitUsage, "Die Option /TO enthält einen Zeilenumbruch"},
        {kExitUsage, "Die Option /CC enthält einen Zeilenumbruch"},
        {kExitUsage, "Die Option /BCC enthält einen Zeilenumbruch"},
        {kExitUsage, "Empfängeradresse fehlt"},
        {kExitUsage, "Die Option /HOST enthält einen Zeilenumbruch"}}},
      {"values that reach neither a command nor a header may hold one",
       {},
       {"/TO=a@x", "/RASPROFILE=Bü\nro", "/RASUSERNAME=n\r", "/RASPASSWORD=ge\r\nheim"},
       {{"ras_profile", "Bü\nro"}, {"ras_user_name", "n\r"}, {"ras_password", "ge\r\nheim"}},
       {}},
      {"the longest text line that fits",
       {{"s.txt", "TO=a@x\nBODYBEGIN\n" + std::string(1022, 'x') + "\nBODYEND\n"}},
       {"s.txt"},
       {},
       {}},
      {"the first text line that is too long",
       {{"t.txt", "kurz\n" + std::string(1023, 'x') + "\n" + std::string(2000, 'y') + "\n"}},
       {"/TO=a@x", "/BODY=t.txt"},
       {},
       {{kExitUsage, "Zeile 2 des Nachrichtentextes ist zu lang (1023 Zeichen, höchstens 1022)"}}},
      {"the longest header line that fits", {}, {"/TO=a@x", "/SUBJECT=" + long_subject}, {}, {}},
      {"every header line too long",
       {},
       {"/TO=" + std::string(1020, 't'), "/CC=" + std::string(1020, 'c'), "/REPLYTO=" + long_subject,
        "/SUBJECT=" + long_subject + "s"},
       {},
       {{kExitUsage, "Die Kopfzeile Reply-To ist zu lang (1024 Zeichen, höchstens 1023)"},
        {kExitUsage, "Die Kopfzeile To ist zu lang (1024 Zeichen, höchstens 1023)"},
        {kExitUsage, "Die Kopfzeile Cc ist zu lang (1024 Zeichen, höchstens 1023)"},
        {kExitUsage, "Die Kopfzeile Subject ist zu lang (1024 Zeichen, höchstens 1023)"}}},
      {"the To header joins its items with \", \"",
       {},
       {"/TO=" + std::string(509, 'a') + ";" + std::string(509, 'b')},
       {},
       {{kExitUsage, "Die Kopfzeile To ist zu lang (1024 Zeichen, höchstens 1023)"}}},
      {"all the checks run; the first problem comes first",
       {},
       {"/ATT=x.bin", "/HOST=mail:0", "/SUBJECT=" + long_subject + "s"},
       {},
       {{kExitUsage, "Empfängeradresse fehlt"},
        {kExitNoInput, "Anhang x.bin nicht gefunden"},
        {kExitUsage, "Die Kopfzeile Subject ist zu lang (1024 Zeichen, höchstens 1023)"},
        {kExitUsage, "Ungültige Serverangabe mail:0"}}},
  };
  for (const Case& c : cases) Check(c);
}

TEST(GatherSettings, AFirstArgumentThatBeginsWithASlash) {
  struct SlashCase {
    const char* name;
    bool slash_may_begin_a_path;
    bool file_exists;
    const char* recipients;
    Problems problems;
  };
  const SlashCase cases[] = {
      {"an existing absolute path is a script", true, true, "a@x|o@x", {}},
      {"an absolute path that names no file is left to the options",
       true,
       false,
       "o@x",
       {}},
      {"where a path may not begin so, it is an option", false, true, "o@x", {}},
  };
  for (const SlashCase& c : cases) {
    SCOPED_TRACE(c.name);
    Files files;
    if (c.file_exists) files.emplace("/home/me/mail.txt", "TO=a@x\n");
    const GatheredSettings gathered = Gather(files, {"/home/me/mail.txt", "/TO=o@x"}, c.slash_may_begin_a_path);
    EXPECT_EQ(Join(gathered.settings.recipients), c.recipients);
    EXPECT_EQ(gathered.problems, c.problems) << Describe(gathered.problems);
  }
}

TEST(GatherSettings, AFileThatCannotBeReadStopsTheGatheringAfterTheProblemsFoundSoFar) {
  struct ReadCase {
    const char* name;
    Files files;
    Lines args;
    Problems problems;
  };
  const ReadCase cases[] = {
      {"the .INI file", {{kIni, std::nullopt}, {"s.txt", "TO=a@x"}}, {"s.txt", "/TO=b@x"}, {}},
      {"/SCRIPT after a missing first script",
       {{"gesperrt.txt", std::nullopt}},
       {"nix.txt", "/SCRIPT=gesperrt.txt"},
       {{kExitNoInput, "Skriptdatei nix.txt nicht gefunden"}}},
      {"the body file after a refused option",
       {{"gesperrt.txt", std::nullopt}},
       {"/TO=a@x", "/SUBJECT=a\nb", "/BODY=gesperrt.txt"},
       {{kExitUsage, "Die Option /SUBJECT enthält einen Zeilenumbruch"}}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const GatheredSettings gathered = Gather(c.files, c.args);
    ASSERT_TRUE(gathered.read_error.has_value());
    EXPECT_STREQ(gathered.read_error->ClassName(), "EInOutError");
    EXPECT_NE(std::string(gathered.read_error->what()).find("Permission denied"), std::string::npos);
    EXPECT_EQ(gathered.problems, c.problems) << Describe(gathered.problems);
  }
}

TEST(IniFileName, TheProgramsExtensionReplacedOrAppended) {
  EXPECT_EQ(IniFileName("/opt/tessiva/tessiva"), "/opt/tessiva/tessiva.INI");
  EXPECT_EQ(IniFileName("/opt/tessiva/send.bin"), "/opt/tessiva/send.INI");
  EXPECT_EQ(IniFileName("/opt/v1.2/tessiva"), "/opt/v1.2/tessiva.INI");
  EXPECT_EQ(IniFileName("/opt/tessiva/a.b.exe"), "/opt/tessiva/a.b.INI");
}

}  // namespace
}  // namespace tessiva::frontend
