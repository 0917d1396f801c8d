// Gathering the settings in process: the files are texts held by the test.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frontend/settings.h"
#include "platform/exception.h"
#include "support/tls_fixture.h"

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
// The name under which a case's files give standard input's bytes; nullopt
// there: it cannot be read. None: it is empty.
const std::string kStdin = "<standard input>";

class TestFiles final : public SettingFiles {
 public:
  explicit TestFiles(Files files) : files_(std::move(files)) {}

  std::optional<std::string> Text(const std::string& name) const override {
    const auto found = files_.find(name);
    if (found == files_.end()) return std::nullopt;
    if (!found->second) throw platform::InOutError("Cannot open file '" + name + "': Permission denied");
    return found->second;
  }

  std::string StandardInput() const override {
    const auto found = files_.find(kStdin);
    if (found == files_.end()) return {};
    if (!found->second) throw platform::InOutError("Cannot read file '-': Permission denied");
    return *found->second;
  }

  FileAccess Access(const std::string& name) const override {
    const auto found = files_.find(name);
    if (found == files_.end()) return FileAccess::kMissing;
    return found->second ? FileAccess::kReadable : FileAccess::kUnreadable;
  }

  CaFileState CaFile(const std::string& name) const override {
    const auto found = files_.find(name);
    if (found == files_.end()) return CaFileState::kMissing;
    if (!found->second) return CaFileState::kUnreadable;
    return found->second->find("-----BEGIN CERTIFICATE-----") != std::string::npos ? CaFileState::kUsable
                                                                                   : CaFileState::kNoCertificate;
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

std::string TlsModeText(TlsMode mode) {
  switch (mode) {
    case TlsMode::kAuto: return "auto";
    case TlsMode::kStartTls: return "starttls";
    case TlsMode::kSmtps: return "smtps";
    case TlsMode::kOff: return "off";
  }
  return "?";
}

Fields FieldsOf(const Settings& s) {
  return {
      {"host", s.host},
      {"port", s.port},
      {"user_id", s.user_id},
      {"sender", s.sender},
      {"reply_to", s.reply_to},
      {"from", s.from},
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
      {"save_as", s.save_as},
      {"quiet", s.quiet ? "yes" : "no"},
      {"log_file", s.log_file},
      {"tls_mode", TlsModeText(s.tls_mode)},
      {"ca_file", s.ca_file},
      {"tls_no_verify", s.tls_no_verify ? "yes" : "no"},
      {"bind_address", s.bind_address},
      {"pins", std::to_string(s.tls_pins.size())},
      {"timeout", std::to_string(s.timeout_seconds)},
      {"proxy", !s.proxy ? "" : (s.proxy->kind == platform::ProxyKind::kHttp ? "http " : "socks5 ") + s.proxy->host +
                                    " " + std::to_string(s.proxy->port) + " " + s.proxy->user + " " +
                                    std::string(s.proxy->password.View())},
      {"login", s.login},
      {"password", std::string(s.password.View())},
      {"auth_mechanism", s.auth_mechanism},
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
  // The "> Hinweis: " lines' texts, in order; none given: none but the
  // one that a password on the command line always gets.
  std::optional<Lines> notices = std::nullopt;
};

void Check(const Case& c) {
  SCOPED_TRACE(c.name);
  const GatheredSettings gathered = Gather(c.files, c.args);
  EXPECT_FALSE(gathered.read_error.has_value());
  EXPECT_TRUE(gathered.unknown_options.empty()) << gathered.unknown_options.front();
  EXPECT_EQ(gathered.problems, c.problems) << "problems:" << Describe(gathered.problems);
  if (c.notices) {
    EXPECT_EQ(gathered.notices, *c.notices);
  } else {
    for (const std::string& notice : gathered.notices) {
      EXPECT_TRUE(notice.starts_with("Ein Passwort auf der Kommandozeile (")) << notice;
    }
  }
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
      {kIni, "SUBJECT=ini\nTO=ini@x\nREPLYTO=ini@x\n"},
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
       {"/SUBJECT=eins", "/subject:zwei", "/TO=x@x;y@x", "/TO=z@x", "/REPLYTO=r@x"},
       {{"subject", "eins"}, {"recipients", "x@x|y@x"}},
       {}},
      {"an option's quotes go, a script value's stay",
       {{"s.txt", "SUBJECT=\"Hallo Welt\"\nREPLYTO='r@x'\n"}},
       {"s.txt", "/TO=\"a@x;b@x\"", "/SENDER='Sam <s@x>'"},
       {{"subject", "\"Hallo Welt\""}, {"reply_to", "'r@x'"}, {"sender", "Sam <s@x>"}, {"recipients", "a@x|b@x"}},
       {}},
      {"copies join the envelope in reading order; only TO and CC have a header, of their last value",
       {{"s.txt", "CC=c1@x\nTO=t1@x\nBCC=b1@x\nCC=c2@x;c3@x\nREPLYTO=r@x\n"}},
       {"s.txt", "/BCC=b2@x", "/TO=t2@x", "/CC=c4@x"},
       {{"recipients", "c1@x|t1@x|b1@x|c2@x|c3@x|t2@x|c4@x|b2@x"}, {"to_header", "t2@x"}, {"cc_header", "c4@x"}},
       {}},
      {"a list ends at its first empty item; blanks around its items go",
       {{"s.txt", "TO=a@x;;b@x\nTO=;c@x\nATT= eins.bin ;zwei.bin;\nREPLYTO=r@x\n"},
        {"eins.bin", ""},
        {"zwei.bin", ""},
        {"drei.bin", ""}},
       {"s.txt", "/ATT=drei.bin", "/TO=d@x"},
       {{"recipients", "a@x|d@x"}, {"attachments", "eins.bin|zwei.bin|drei.bin"}},
       {}},
      {"the reply address stands in for a missing sender",
       {},
       {"/REPLYTO=r@x", "/TO=a@x"},
       {{"sender", "r@x"}, {"reply_to", "r@x"}, {"from", "r@x"}},
       {}},
      {"a sender given stays",
       {{"s.txt", "SENDER=s@x\n"}},
       {"s.txt", "/REPLYTO=r@x", "/TO=a@x"},
       {{"sender", "s@x"}, {"reply_to", "r@x"}, {"from", "r@x"}},
       {}},
      {"without a reply address the sender is From too",
       {},
       {"/SENDER=Sam <s@x>", "/TO=a@x"},
       {{"sender", "Sam <s@x>"}, {"reply_to", ""}, {"from", "Sam <s@x>"}},
       {}},
      {"blanks are no address",
       {{"s.txt", "SENDER= \nREPLYTO=r@x\n"}},
       {"s.txt", "/TO=a@x"},
       {{"sender", "r@x"}, {"from", "r@x"}},
       {}},
      {"neither address: no null sender, no empty From",
       {},
       {"/TO=a@x"},
       {{"sender", ""}, {"reply_to", ""}, {"from", ""}},
       {{kExitUsage, "Absenderadresse fehlt"}}},
      {"only blanks for both",
       {{"s.txt", "SENDER=  \nREPLYTO=\t\n"}},
       {"s.txt", "/TO=a@x"},
       {},
       {{kExitUsage, "Absenderadresse fehlt"}}},
      {"defaults",
       {},
       {"/TO=a@x", "/REPLYTO=r@x"},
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
       {"s.txt", "/TO=a@x", "/REPLYTO=r@x"},
       {{"ras_hang_up", "yes"}},
       {}},
      {"an option switches it off after a script left it on",
       {{"s.txt", "RASHANGUP=\n"}},
       {"s.txt", "/TO=a@x", "/REPLYTO=r@x", "/RASHANGUP=NO"},
       {{"ras_hang_up", "no"}},
       {}},
      {"a body file replaces the scripts' text",
       {{"s.txt", "TO=a@x\nREPLYTO=r@x\nBODYBEGIN\naus dem Skript\nBODYEND\n"}, {"text.txt", "aus der Datei\r\nzwei"}},
       {"s.txt", "/BODY=text.txt"},
       {{"body", "aus der Datei|zwei"}},
       {}},
      {"an empty /BODY= keeps the script's text",
       {{"s.txt", "TO=a@x\nREPLYTO=r@x\nBODYBEGIN\naus dem Skript\nBODYEND\n"}},
       {"s.txt", "/BODY="},
       {{"body", "aus dem Skript"}},
       {}},
  };
  for (const Case& c : cases) Check(c);
}

TEST(GatherSettings, ScriptLines) {
  const Case cases[] = {
      {"keys in any case, with nothing around them; values as they stand, less the blanks around list items",
       {{"s.txt", "Subject=Hallo\nSUBJECT = nein\n  SUBJECT=auch nein\nto=a@x; b@x \nreplyto=r@x\nSUBJECT= ja \n"}},
       {"s.txt"},
       {{"subject", " ja "}, {"recipients", "a@x|b@x"}, {"to_header", "a@x, b@x"}},
       {},
       Lines{"Zeile 2 in s.txt wird ignoriert (Leerzeichen um =)", "Zeile 3 in s.txt wird ignoriert (Leerzeichen um =)"}},
      {"a line without = is its own key and value; other keys and empty keys are ignored",
       {{"s.txt", "TO\n=x@x\nFOO=bar\n\nHOSTNAME=nicht\nREPLYTO=r@x\n"}},
       {"s.txt"},
       {{"recipients", "TO"}, {"to_header", "TO"}, {"host", "localhost"}},
       {}},
      {"an option name is no script key",
       {{"s.txt", "/TO=a@x\nBODY=text.txt\nSCRIPT=b.txt\nREPLYTO=r@x\n"}, {"text.txt", "nein"}, {"b.txt", "TO=b@x"}},
       {"s.txt"},
       {{"recipients", ""}, {"body", ""}},
       {{kExitUsage, "Empfängeradresse fehlt"}}},
      {"the text between BODYBEGIN and BODYEND, sent as written",
       {{"s.txt", "TO=a@x\nREPLYTO=r@x\nBODYBEGIN\na=b\nHOST=kein Wert\n BODYEND\n\nbodyend\nSUBJECT=danach\n"}},
       {"s.txt"},
       {{"body", "a=b|HOST=kein Wert| BODYEND|"}, {"host", "localhost"}, {"subject", "danach"}},
       {}},
      {"BODYEND= with a value ends the text too; BODYBEGIN= starts it",
       {{"s.txt", "TO=a@x\nREPLYTO=r@x\nbodybegin=x\neins\nBodyEnd=y\n"}},
       {"s.txt"},
       {{"body", "eins"}},
       {}},
      {"a second BODYBEGIN starts afresh, also in a later file",
       {{"one.txt", "TO=a@x\nREPLYTO=r@x\nBODYBEGIN\nalt\nBODYEND\nBODYBEGIN\nneu\nBODYEND\n"},
        {"two.txt", "BODYBEGIN\nganz neu\n"}},
       {"one.txt", "/SCRIPT=two.txt"},
       {{"body", "ganz neu"}},
       {}},
      {"a file that ends inside the text leaves the next one outside it",
       {{kIni, "TO=a@x\nREPLYTO=r@x\nBODYBEGIN\nvom INI\n"}, {"s.txt", "SUBJECT=aus s\n"}},
       {"s.txt"},
       {{"body", "vom INI"}, {"subject", "aus s"}},
       {}},
      {"every line end; a NUL ends the text",
       {{"s.txt", "TO=a@x\r\nREPLYTO=r@x\nSUBJECT=s\rBODYBEGIN\n\n\reins\r\nBODYEND\0TO=b@x\n"s}},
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
      const GatheredSettings gathered =
          by_script ? Gather({{"s.txt", "TO=a@x\nREPLYTO=r@x\nHOST=" + c.host + "\n"}}, {"s.txt"})
                    : Gather({}, {"/TO=a@x", "/REPLYTO=r@x", "/HOST=" + c.host});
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
       {{"s.txt", "TO=a@x\nREPLYTO=r@x\nHOST=alt:26\n"}},
       {"s.txt", "/HOST=neu"},
       {{"host", "neu"}, {"port", "smtp"}},
       {}},
      {"an empty /HOST", {}, {"/TO=a@x", "/REPLYTO=r@x", "/HOST="}, {}, {{kExitUsage, "Servername fehlt"}}},
      {"an empty HOST",
       {{"s.txt", "TO=a@x\nREPLYTO=r@x\nHOST=\n"}},
       {"s.txt"},
       {},
       {{kExitUsage, "Servername fehlt"}}},
  };
  for (const Case& c : more) Check(c);
}

TEST(GatherSettings, UnattendedRunSettings) {
  const Lines sender = {"/TO=a@x", "/REPLYTO=r@x"};
  const auto With = [&](Lines args) {
    args.insert(args.begin(), sender.begin(), sender.end());
    return args;
  };
  const Case cases[] = {
      {"defaults", {}, sender, {{"quiet", "no"}, {"log_file", ""}}, {}},
      {"/QUIET alone, /LOG with a file", {}, With({"/quiet", "/LOG=C:\\Logs\\mail.log"}),
       {{"quiet", "yes"}, {"log_file", "C:\\Logs\\mail.log"}}, {}},
      {"/LOGIN is not taken for /LOG, before it or after it", {}, With({"/LOGIN=anna", "/PASSWORD=x", "/LOG:run.log"}),
       {{"log_file", "run.log"}, {"login", "anna"}}, {}},
      {"/LOGIN alone gives no log", {}, With({"/PASSWORD=x", "/LOGIN=anna"}), {{"log_file", ""}, {"login", "anna"}}, {}},
      {"from a script, the option's NEIN winning", {{"s.txt", "QUIET=JA\nLOG=nacht.log\n"}},
       {"s.txt", "/TO=a@x", "/REPLYTO=r@x", "/QUIET=NEIN"}, {{"quiet", "no"}, {"log_file", "nacht.log"}}, {}},
      {"a value that is neither yes nor no", {}, With({"/QUIET=vielleicht"}), {{"quiet", "no"}},
       {{kExitUsage, "Ungültiger Wert vielleicht für /QUIET (möglich sind YES, JA, 1, TRUE, NO, NEIN, 0 und FALSE)"}}},
  };
  for (const Case& c : cases) Check(c);
}

TEST(GatherSettings, EncryptionSettings) {
  const std::string ca = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  const Lines sender = {"/TO=a@x", "/REPLYTO=r@x"};
  const auto With = [&](Lines args) {
    args.insert(args.begin(), sender.begin(), sender.end());
    return args;
  };
  const std::string bad_mode = " für /TLS (möglich sind AUTO, STARTTLS, SMTPS und OFF)";
  const Case cases[] = {
      {"defaults", {}, sender, {{"tls_mode", "auto"}, {"ca_file", ""}, {"tls_no_verify", "no"}}, {}},
      {"each mode, in any case", {}, With({"/TLS=starttls"}), {{"tls_mode", "starttls"}}, {}},
      {"SMTPS", {}, With({"/tls:Smtps"}), {{"tls_mode", "smtps"}}, {}},
      {"OFF", {}, With({"/TLSOFF"}), {{"tls_mode", "off"}}, {}},
      {"from a script, blanks around the value ignored",
       {{"s.txt", "TLS= STARTTLS \nCAFILE=ca.pem\nTLSNOVERIFY=YES\n"}, {"ca.pem", ca}},
       {"s.txt", "/TO=a@x", "/REPLYTO=r@x"},
       {{"tls_mode", "starttls"}, {"ca_file", "ca.pem"}, {"tls_no_verify", "yes"}},
       {}},
      {"the option replaces the script's value, a bad one too",
       {{"s.txt", "TLS=SOMETIMES\nTLSNOVERIFY=\n"}},
       {"s.txt", "/TO=a@x", "/REPLYTO=r@x", "/TLS=OFF", "/TLSNOVERIFY=NO"},
       {{"tls_mode", "off"}, {"tls_no_verify", "no"}},
       {}},
      {"/TLSNOVERIFY is not taken for /TLS, before it or after it",
       {},
       With({"/TLSNOVERIFY", "/TLS=SMTPS"}),
       {{"tls_mode", "smtps"}, {"tls_no_verify", "yes"}},
       {}},
      {"/TLSNOVERIFY alone leaves the mode",
       {},
       With({"/tlsnoverify"}),
       {{"tls_mode", "auto"}, {"tls_no_verify", "yes"}},
       {}},
      {"a value that names no mode",
       {},
       With({"/TLS=YES"}),
       {{"tls_mode", "auto"}},
       {{kExitUsage, "Ungültiger Wert YES" + bad_mode}}},
      {"an empty one", {}, With({"/TLS"}), {}, {{kExitUsage, "Ungültiger Wert " + bad_mode}}},
      {"a later script value names no mode",
       {{"s.txt", "TLS=OFF\nTLS=STARTLS\n"}},
       {"s.txt", "/TO=a@x", "/REPLYTO=r@x"},
       {{"tls_mode", "off"}},
       {{kExitUsage, "Ungültiger Wert STARTLS" + bad_mode}}},
      {"a missing CA file", {}, With({"/CAFILE=fehlt.pem"}), {}, {{kExitNoInput, "CA-Datei fehlt.pem nicht gefunden"}}},
      {"an unreadable one",
       {{"ca.pem", std::nullopt}},
       With({"/CAFILE=ca.pem"}),
       {},
       {{kExitNoInput, "CA-Datei ca.pem kann nicht gelesen werden"}}},
      {"one without a certificate, also when TLS is off",
       {{"ca.pem", "nur Text\n"}},
       With({"/CAFILE=ca.pem", "/TLS=OFF"}),
       {},
       {{kExitUsage, "CA-Datei ca.pem enthält kein PEM-Zertifikat"}}},
      {"after the server's problems",
       {},
       {"/TO=a@x", "/REPLYTO=r@x", "/HOST=mail:0", "/TLS=x", "/CAFILE=fehlt.pem"},
       {},
       {{kExitUsage, "Ungültige Serverangabe mail:0"},
        {kExitUsage, "Ungültiger Wert x" + bad_mode},
        {kExitNoInput, "CA-Datei fehlt.pem nicht gefunden"}}},
  };
  for (const Case& c : cases) Check(c);
}

TEST(GatherSettings, NetworkSettings) {
  const Lines sender = {"/TO=a@x", "/REPLYTO=r@x"};
  const auto With = [&](Lines args) {
    args.insert(args.begin(), sender.begin(), sender.end());
    return args;
  };
  const std::string bad_address = " für /BIND (möglich sind IPv4- und IPv6-Adressen)";
  const Case cases[] = {
      {"defaults", {}, sender, {{"bind_address", ""}}, {}},
      {"a local address, blanks around it ignored", {}, With({"/BIND= 127.0.0.1 "}), {{"bind_address", "127.0.0.1"}},
       {}},
      {"from a script", {{"s.txt", "BIND=127.0.0.1\n"}}, {"s.txt", "/TO=a@x", "/REPLYTO=r@x"},
       {{"bind_address", "127.0.0.1"}}, {}},
      {"a name is no address", {}, With({"/BIND=localhost"}), {},
       {{kExitUsage, "Ungültiger Wert localhost" + bad_address}}},
      {"an address of no interface here", {}, With({"/BIND=192.0.2.1"}), {},
       {{kExitUsage, "Die lokale Adresse 192.0.2.1 gehört nicht zu diesem Rechner (/BIND)"}}},
      {"no proxy", {}, sender, {{"proxy", ""}, {"timeout", "15"}, {"pins", "0"}}, {}},
      {"two pins", {}, With({"/TLSPIN=sha256//" + std::string(42, 'A') + "Q=;sha256//" + std::string(42, 'B') + "A="}),
       {{"pins", "2"}}, {}},
      {"a malformed pin", {}, With({"/TLSPIN=sha256//abc"}), {},
       {{kExitUsage, "Ungültiger Wert sha256//abc für /TLSPIN (möglich sind sha256//BASE64, mehrere getrennt durch \";\")"}}},
      {"a pin and no check", {}, With({"/TLSPIN=sha256//" + std::string(42, 'A') + "Q=", "/TLSNOVERIFY"}), {},
       {{kExitUsage, "Festgelegte Schlüssel (/TLSPIN) und /TLSNOVERIFY schließen einander aus"}}},
      {"a pin without TLS", {}, With({"/TLSPIN=sha256//" + std::string(42, 'A') + "Q=", "/TLS=OFF"}), {},
       {{kExitUsage, "Festgelegte Schlüssel (/TLSPIN) verlangen TLS, aber /TLS=OFF ist gegeben"}}},
      {"a time-out, blanks around it ignored", {}, With({"/TIMEOUT= 3600 "}), {{"timeout", "3600"}}, {}},
      {"the shortest", {{"s.txt", "TIMEOUT=1\n"}}, {"s.txt", "/TO=a@x", "/REPLYTO=r@x"}, {{"timeout", "1"}}, {}},
      {"none", {}, With({"/TIMEOUT=0"}), {},
       {{kExitUsage, "Ungültiger Wert 0 für /TIMEOUT (möglich sind ganze Sekunden von 1 bis 3600)"}}},
      {"too long", {}, With({"/TIMEOUT=3601"}), {},
       {{kExitUsage, "Ungültiger Wert 3601 für /TIMEOUT (möglich sind ganze Sekunden von 1 bis 3600)"}}},
      {"not a number", {}, With({"/TIMEOUT=15s"}), {},
       {{kExitUsage, "Ungültiger Wert 15s für /TIMEOUT (möglich sind ganze Sekunden von 1 bis 3600)"}}},
      {"a SOCKS proxy", {}, With({"/PROXY=socks5h://127.0.0.1:1080"}), {{"proxy", "socks5 127.0.0.1 1080  "}}, {}},
      {"an HTTP proxy with its login, from a script", {{"s.txt", "PROXY=http://max:geh%20eim@relay:3128\n"}},
       {"s.txt", "/TO=a@x", "/REPLYTO=r@x"}, {{"proxy", "http relay 3128 max geh eim"}}, {}},
      {"no proxy's address, never shown", {}, With({"/PROXY=socks4://max:geheim@relay:1080"}), {},
       {{kExitUsage, "Ungültiger Wert **** für /PROXY (möglich sind socks5://[Name:Passwort@]Host:Port und "
                     "http://[Name:Passwort@]Host:Port)"}}},
  };
  for (const Case& c : cases) Check(c);
  // A login on the command line is told; a proxy without one holds no secret.
  const Lines told = {"Ein Passwort auf der Kommandozeile (/PROXY) können andere Benutzer dieses Rechners in der "
                      "Prozessliste sehen; sicherer ist der Schlüssel PROXY in einer Skriptdatei"};
  EXPECT_EQ(Gather({}, With({"/PROXY=socks5://max:geheim@relay:1080"})).notices, told);
  EXPECT_EQ(Gather({}, With({"/PROXY=socks5://relay:1080"})).notices, Lines{});
}

// The certificate files are real ones, made by the openssl command line:
// the check opens them as the handshake would.
TEST(GatherSettings, AClientCertificateIsCheckedWithItsKeyBeforeAnyConnection) {
  TESSIVA_SKIP_WITHOUT_TLS_FIXTURES();
  const test::TestCertificates& files = test::TestCertificates::Get();
  const auto With = [](Lines args) {
    args.insert(args.begin(), {"/TO=a@x", "/REPLYTO=r@x"});
    return args;
  };
  const std::string cert = files.Local("client.pem");
  const auto problems = [&](const Lines& args) { return Gather({}, With(args)).problems; };
#ifndef _WIN32
  EXPECT_EQ(problems({"/CERT=" + cert, "/KEY=" + files.Local("server.key")}), std::vector<SettingsProblem>{});
  const GatheredSettings encrypted = Gather({{"s.txt", "KEYPASSWORD=geheim-1\n"}},
                                            {"s.txt", "/TO=a@x", "/REPLYTO=r@x", "/CERT=" + cert,
                                             "/KEY=" + files.Local("client-encrypted.key")});
  EXPECT_EQ(encrypted.problems, std::vector<SettingsProblem>{});
  EXPECT_EQ(encrypted.settings.key_password, platform::SecretString("geheim-1"));
#endif
  const struct {
    Lines args;
    std::string starts;
  } refused[] = {
      {{"/CERT=" + cert, "/KEY=" + files.Local("other-ca.key")}, "Client-Zertifikat " + cert + " nicht verwendbar: "},
      {{"/CERT=" + files.Local("server.key"), "/KEY=" + files.Local("server.key")},
       "Client-Zertifikat " + files.Local("server.key") + " nicht verwendbar: "},
      {{"/KEY=" + files.Local("server.key")}, "Schlüssel ohne Client-Zertifikat (/CERT)"},
      {{"/CERT=store:My/0123456789ABCDEF"}, "Zertifikate aus einem Zertifikatspeicher"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.args.back());
    const std::vector<SettingsProblem> found = problems(c.args);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].code, kExitUsage);
    EXPECT_EQ(found[0].text.rfind(c.starts, 0), 0u) << found[0].text;
  }
}

// A security switch takes yes or no, as /TLS takes its modes: in any
// case, blanks ignored. A value that is neither is refused rather than
// read as yes (/TLSNOVERIFY=no once switched the check off).
TEST(GatherSettings, TlsNoVerifyTakesYesOrNoAndRefusesAnythingElse) {
  const std::string bad = " für /TLSNOVERIFY (möglich sind YES, JA, 1, TRUE, NO, NEIN, 0 und FALSE)";
  struct YesNoCase {
    const char* value;  // after "=", or nullptr for the option alone
    const char* verify_off;  // "yes", "no", or nullptr: refused
  };
  const YesNoCase cases[] = {
      {nullptr, "yes"}, {"", "yes"},   {"YES", "yes"},   {"ja", "yes"},    {"1", "yes"},     {" True ", "yes"},
      {"NO", "no"},     {"no", "no"},  {"Nein", "no"},   {"0", "no"},      {"false", "no"},  {" off", nullptr},
      {"nope", nullptr}, {"2", nullptr}, {"JAIN", nullptr},
  };
  for (const YesNoCase& c : cases) {
    const std::string value = c.value == nullptr ? "" : c.value;
    const Problems refused = {{kExitUsage, "Ungültiger Wert " + value + bad}};
    const Fields fields = c.verify_off != nullptr ? Fields{{"tls_no_verify", c.verify_off}} : Fields{{"tls_no_verify", "no"}};
    const Problems problems = c.verify_off != nullptr ? Problems{} : refused;
    Check({c.value == nullptr ? "/TLSNOVERIFY" : value.c_str(),
           {},
           {"/TO=a@x", "/REPLYTO=r@x", c.value == nullptr ? "/TLSNOVERIFY" : "/tlsnoverify=" + value},
           fields,
           problems});
    if (c.value != nullptr) {
      Check({"the script key", {{"s.txt", "TLSNOVERIFY=" + value + "\n"}}, {"s.txt", "/TO=a@x", "/REPLYTO=r@x"},
             fields, problems});
    }
  }
  Check({"a later source replaces a refused value",
         {{"s.txt", "TLSNOVERIFY=vielleicht\n"}},
         {"s.txt", "/TO=a@x", "/REPLYTO=r@x", "/TLSNOVERIFY:nein"},
         {{"tls_no_verify", "no"}},
         {}});
  Check({"and a refused one replaces an accepted one",
         {{"s.txt", "TLSNOVERIFY=JA\n"}},
         {"s.txt", "/TO=a@x", "/REPLYTO=r@x", "/TLSNOVERIFY=vielleicht"},
         {{"tls_no_verify", "yes"}},
         {{kExitUsage, "Ungültiger Wert vielleicht" + bad}}});
}

TEST(GatherSettings, ProblemsAreToldInOrderWithTheirCodes) {
  // "Reply-To: " and these: the longest line that no fold divides.
  const std::string longest_reply_to(998 - 10, 'r');
  // Seven addresses of 144 characters: 1014 with ";" between them, 1020 with ", ".
  const auto SevenAddresses = [](char letter) {
    std::string list;
    for (int i = 0; i < 7; ++i) {
      list += (i == 0 ? "" : ";") + std::string(64, letter) + "@" + std::string(75, 'd') + ".org";
    }
    return list;
  };
  const Case cases[] = {
      {"no recipient", {}, {"/HOST=mail", "/REPLYTO=r@x"}, {}, {{kExitUsage, "Empfängeradresse fehlt"}}},
      {"neither address",
       {},
       {"/HOST=mail"},
       {},
       {{kExitUsage, "Absenderadresse fehlt"}, {kExitUsage, "Empfängeradresse fehlt"}}},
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
       {{"s.txt", "TO=a@x\nREPLYTO=r@x\n"}},
       {"s.txt", "/SCRIPT=weg.txt"},
       {{"recipients", "a@x"}},
       {{kExitNoInput, "Skriptdatei weg.txt nicht gefunden"}}},
      {"attachments: every one, in order",
       {{"da.bin", ""}, {"gesperrt.bin", std::nullopt}},
       {"/TO=a@x", "/REPLYTO=r@x", "/ATT=x.bin;da.bin;gesperrt.bin;a\nb.bin;y.bin"},
       {},
       {{kExitNoInput, "Anhang x.bin nicht gefunden"},
        {kExitNoInput, "Anhang gesperrt.bin kann nicht gelesen werden"},
        {kExitUsage, "Ein Anhangsname enthält einen Zeilenumbruch"},
        {kExitNoInput, "Anhang y.bin nicht gefunden"}}},
      {"a missing body file",
       {{"s.txt", "TO=a@x\nREPLYTO=r@x\nBODYBEGIN\nbleibt\nBODYEND\n"}},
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
       {"/TO=a@x", "/REPLYTO=r@x", "/RASPROFILE=Bü\nro", "/RASUSERNAME=n\r", "/RASPASSWORD=ge\r\nheim"},
       {{"ras_profile", "Bü\nro"}, {"ras_user_name", "n\r"}, {"ras_password", "ge\r\nheim"}},
       {}},
      // A long text line goes quoted-printable, a long header field folded.
      {"text lines of any length",
       {{"t.txt", "kurz\n" + std::string(1023, 'x') + "\n" + std::string(100000, 'y') + "\n"}},
       {"/TO=a@x", "/REPLYTO=r@x", "/BODY=t.txt"},
       {},
       {}},
      {"long header fields are folded",
       {},
       {"/TO=" + SevenAddresses('t'), "/CC=" + SevenAddresses('c'), "/REPLYTO=r@x",
        "/SUBJECT=" + std::string(5000, 's'), "/SENDER=s@x"},
       {},
       {}},
      {"the longest header line that no fold divides",
       {},
       {"/TO=a@x", "/REPLYTO=" + longest_reply_to, "/SENDER=s@x"},
       {},
       {}},
      {"one character more",
       {},
       {"/TO=a@x", "/REPLYTO=" + longest_reply_to + "r", "/SENDER=s@x"},
       {},
       {{kExitUsage, "Die Kopfzeile Reply-To ist zu lang (999 Zeichen ohne Stelle zum Falten, höchstens 998)"}}},
      {"a control character in a header address",
       {},
       {"/TO=a@x", "/REPLYTO=r\x01@x", "/SENDER=s@x"},
       {},
       {{kExitUsage, "Ungültige Kopfzeile Reply-To: r\x01@x"}}},
      {"all the checks run; the first problem comes first",
       {},
       {"/ATT=x.bin", "/HOST=mail:0", "/TO=" + std::string(1000, 't')},
       {},
       {{kExitUsage, "Absenderadresse fehlt"},
        {kExitUsage, "Ungültige Empfängeradresse " + std::string(60, 't') + "... (1000 Zeichen)"},
        {kExitNoInput, "Anhang x.bin nicht gefunden"},
        {kExitUsage, "Die Kopfzeile To ist zu lang (1004 Zeichen ohne Stelle zum Falten, höchstens 998)"},
        {kExitUsage, "Ungültige Serverangabe mail:0"}}},
  };
  for (const Case& c : cases) Check(c);
}

TEST(GatherSettings, SaveAsNeedsNoServerAndEveryOtherCheckRuns) {
  const Case cases[] = {
      {"the option; the server is not looked at",
       {},
       {"/TO=a@x", "/REPLYTO=r@x", "/HOST=mail:0", "/SAVEAS=nachricht.eml"},
       {{"save_as", "nachricht.eml"}, {"host", "mail:0"}},
       {}},
      {"the script key, replaced by the option",
       {{"s.txt", "TO=a@x\nREPLYTO=r@x\nHOST=\nSAVEAS=alt.eml\n"}},
       {"s.txt", "/SAVEAS=neu.eml"},
       {{"save_as", "neu.eml"}},
       {}},
      {"an empty one sends, and needs the server",
       {{"s.txt", "TO=a@x\nREPLYTO=r@x\nHOST=\nSAVEAS=alt.eml\n"}},
       {"s.txt", "/SAVEAS="},
       {{"save_as", ""}},
       {{kExitUsage, "Servername fehlt"}}},
      {"the other checks",
       {},
       {"/SAVEAS=nachricht.eml", "/ATT=x.bin"},
       {},
       {{kExitUsage, "Absenderadresse fehlt"},
        {kExitUsage, "Empfängeradresse fehlt"},
        {kExitNoInput, "Anhang x.bin nicht gefunden"}}},
  };
  for (const Case& c : cases) Check(c);
}

TEST(GatherSettings, AFirstArgumentThatBeginsWithASlash) {
  struct SlashCase {
    const char* name;
    std::string first;
    bool slash_may_begin_a_path;
    bool file_exists;
    const char* recipients;
    Lines unknown_options;
    Problems problems;
  };
  const SlashCase cases[] = {
      {"an existing absolute path is a script", "/home/me/mail.txt", true, true, "a@x|o@x", {}, {}},
      {"a mistyped path is a missing script, not an ignored option",
       "/etc/rep/mial.txt",
       true,
       false,
       "",
       {},
       {{kExitNoInput, "Skriptdatei /etc/rep/mial.txt nicht gefunden"}}},
      {"so is a first argument like an option that no option begins",
       "/SUBJCT=Hallo",
       true,
       false,
       "",
       {},
       {{kExitNoInput, "Skriptdatei /SUBJCT=Hallo nicht gefunden"}}},
      {"an existing file whose path begins like an option is a script", "/attic/mail.txt", true, true, "a@x|o@x",
       {}, {}},
      {"a missing one is the option", "/attic/mail.txt", true, false, "o@x", {},
       {{kExitNoInput, "Anhang ic/mail.txt nicht gefunden"}}},
      {"a switch is no script", "/ras", true, false, "o@x", {}, {}},
      {"where a path may not begin so, it is an option, told by its letters", "/home/me/mail.txt", false, true,
       "o@x", {"/home"}, {}},
      {"there the typo is an unknown option too", "/SUBJCT=Hallo", false, false, "o@x", {"/SUBJCT"}, {}},
  };
  for (const SlashCase& c : cases) {
    SCOPED_TRACE(c.name);
    Files files;
    if (c.file_exists) files.emplace(c.first, "TO=a@x\n");
    const GatheredSettings gathered = Gather(files, {c.first, "/TO=o@x", "/REPLYTO=r@x"}, c.slash_may_begin_a_path);
    EXPECT_EQ(Join(gathered.settings.recipients), c.recipients);
    EXPECT_EQ(gathered.unknown_options, c.unknown_options);
    EXPECT_EQ(gathered.problems, c.problems) << Describe(gathered.problems);
  }
}

TEST(GatherSettings, AnArgumentThatNoOptionOrSwitchTakesIsToldAndIgnored) {
  struct UnknownCase {
    const char* name;
    Lines args;
    Lines unknown_options;
  };
  // Each is held by the name it is told by, never with its value: a
  // mistyped option's value may be a secret.
  const UnknownCase cases[] = {
      {"a typo", {"/TO=a@x", "/SUBJCT=Hallo", "/REPLYTO=r@x"}, {"/SUBJCT"}},
      {"each, in order, also where the first argument named a script",
       {"s.txt", "/x", "/TO=a@x", "/", "/TOM", "/RASX", "/REPLYTO=r@x", "/Subjekt:Hallo"},
       {"/x", "/", "/RASX", "/Subjekt"}},
      {"a value without a separator is not shown",
       {"/TO=a@x", "/PASWORDgeheim123", "/paswortGeheim", "/PASWORD\xc3\xa4geheim", "/REPLYTO=r@x"},
       {"/PASWORD", "/paswort", "/PASWORD"}},
      {"what an option takes, however it is written, also a second one and an empty one",
       {"/to:b@x", "/TO=c@x", "/subjectHallo", "/BODY=", "/SCRIPT=s.txt", "/USERID=u", "/SENDER=s@x", "/CC=c@x",
        "/BCC=b@x", "/ATT=", "/HOST=mail", "/RASPROFILE=", "/RASUSERNAME=", "/RASPASSWORD=", "/RASHANGUP=",
        "/REPLYTO=r@x", "/TLS=AUTO", "/CAFILE=", "/TLSNOVERIFY"},
       {}},
      {"switches, in any case; arguments that do not begin with a slash",
       {"/TO=a@x", "/?", "/ras", "/Examples", "/security", "-x", "zwei", "/REPLYTO=r@x"},
       {}},
  };
  for (const UnknownCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool slash_may_begin_a_path : {true, false}) {
      const GatheredSettings gathered = Gather({{"s.txt", ""}}, c.args, slash_may_begin_a_path);
      EXPECT_EQ(gathered.unknown_options, c.unknown_options);
      // The job goes on.
      EXPECT_EQ(gathered.problems, Problems{}) << Describe(gathered.problems);
    }
  }
  // After a missing script nothing is read, nor told.
  const GatheredSettings missing = Gather({}, {"nix.txt", "/SUBJCT=Hallo"});
  EXPECT_EQ(missing.unknown_options, Lines{});
}

TEST(GatherSettings, MistakesThatWouldChangeNothingSentAreTold) {
  const std::string secret_notice =
      "Ein Passwort auf der Kommandozeile (/PASSWORD) können andere Benutzer dieses Rechners in der Prozessliste "
      "sehen; sicherer sind der Schlüssel PASSWORD in einer Skriptdatei oder die Umgebungsvariable TESSIVA_PASSWORD";
  const Case cases[] = {
      {"a second script name is no option: told, and nothing of it read",
       {{"job.txt", "TO=a@x\nREPLYTO=r@x\n"}, {"login.txt", "LOGIN=u\nPASSWORD=p\n"}},
       {"job.txt", "login.txt"},
       {{"recipients", "a@x"}, {"login", ""}},
       {},
       Lines{"Argument login.txt wird ignoriert"}},
      {"an argument that names no option is shown up to its value",
       {},
       {"/TO=a@x", "--to=x@y", "--password:geheim", "-h", "--version", "zwei", "/REPLYTO=r@x"},
       {{"recipients", "a@x"}},
       {},
       Lines{"Argument --to wird ignoriert", "Argument --password wird ignoriert", "Argument zwei wird ignoriert"}},
      {"a script line that would set a key but for its blanks stays ignored, told by its number",
       {{"s.txt", "TO=a@x\nREPLYTO=r@x\nHOST = mail:587\n\tSUBJECT=Tab\n BODYBEGIN\nLOGIN=u\nPASSWORD =geheim\n"
                  "FOO = bar\n= x\n  \nSUBJECT= Hallo\nBODYBEGIN\nHOST = im Text\n"}},
       {"s.txt"},
       {{"host", "localhost"}, {"subject", " Hallo"}, {"body", "HOST = im Text"}, {"password", ""}},
       {{kExitUsage, "Passwort für die Anmeldung fehlt (/PASSWORD, Schlüssel PASSWORD oder Umgebungsvariable "
                     "TESSIVA_PASSWORD)"}},
       Lines{"Zeile 3 in s.txt wird ignoriert (Leerzeichen um =)", "Zeile 4 in s.txt wird ignoriert (Leerzeichen um =)",
        "Zeile 5 in s.txt wird ignoriert (Leerzeichen um =)", "Zeile 7 in s.txt wird ignoriert (Leerzeichen um =)"}},
      {"the .INI file's lines are told by its name",
       {{kIni, "REPLYTO=r@x\nTO =a@x\n"}},
       {"/TO=b@x"},
       {{"recipients", "b@x"}},
       {},
       Lines{"Zeile 2 in " + kIni + " wird ignoriert (Leerzeichen um =)"}},
      {"a byte order mark begins no key, nor the text",
       {{kIni, "\xEF\xBB\xBFSUBJECT=ini\n"},
        {"s.txt", "\xEF\xBB\xBFHOST=mail\r\nTO=a@x\r\nREPLYTO=r@x\r\n"},
        {"text.txt", "\xEF\xBB\xBFHallo\r\nWelt"}},
       {"s.txt", "/BODY=text.txt"},
       {{"subject", "ini"}, {"host", "mail"}, {"recipients", "a@x"}, {"body", "Hallo|Welt"}},
       {}},
      {"a byte order mark only at the start: later it is text",
       {{"s.txt", "TO=a@x\nREPLYTO=r@x\nBODYBEGIN\n\xEF\xBB\xBFHallo\n"}},
       {"s.txt"},
       {{"body", "\xEF\xBB\xBFHallo"}},
       {}},
      {"an option name that runs on into letters and an = is read by its leading name as ever, and told",
       {{"ACH=f", ""}},
       {"/TO=a@x", "/REPLYTO=r@x", "/ATTACH=f", "/HOSTNAME=h", "/SUBJECT=a=b", "/CCa@x", "/Bccc=x@y"},
       {{"attachments", "ACH=f"}, {"host", "NAME=h"}, {"subject", "a=b"}, {"recipients", "a@x|a@x|c=x@y"}},
       {},
       Lines{"/Bccc=x@y gelesen als /BCC mit Wert c=x@y", "/ATTACH=f gelesen als /ATT mit Wert ACH=f",
        "/HOSTNAME=h gelesen als /HOST mit Wert NAME=h"}},
      {"a secret's value, and the letters after its name, are never shown",
       {},
       {"/TO=a@x", "/REPLYTO=r@x", "/LOGIN=u", "/PASSWORDGeheim=1", "/RASPASSWORDx=y"},
       {{"password", "Geheim=1"}, {"ras_password", "x=y"}},
       {},
       Lines{"/RASPASSWORD... gelesen als /RASPASSWORD",
        "Ein Passwort auf der Kommandozeile (/RASPASSWORD) können andere Benutzer dieses Rechners in der "
        "Prozessliste sehen; sicherer ist der Schlüssel RASPASSWORD in einer Skriptdatei",
        "/PASSWORD... gelesen als /PASSWORD", secret_notice}},
      {"list items lose the blanks around them; a blank item stays, to be refused",
       {{"a.txt", ""}, {"b.txt", ""}},
       {"/TO= a@x ;\tb@x", "/CC=c@x ; d@x", "/BCC= e@x", "/REPLYTO=r@x", "/ATT=a.txt; b.txt ; "},
       {{"recipients", "a@x|b@x|c@x|d@x|e@x"}, {"to_header", "a@x, b@x"}, {"cc_header", "c@x, d@x"},
        {"attachments", "a.txt|b.txt| "}},
       {{kExitNoInput, "Anhang   nicht gefunden"}}},
      {"an address list that holds a comma is told how lists are written",
       {},
       {"/TO=a@x, b@y", "/CC=c d@x", "/REPLYTO=r@x", "/BCC=Doe, Jo <jo@x>"},
       {{"recipients", "a@x, b@y|c d@x|Doe, Jo <jo@x>"}},
       {{kExitUsage, "Ungültige Empfängeradresse a@x, b@y (mehrere Adressen mit ; trennen)"},
        {kExitUsage, "Ungültige Empfängeradresse c d@x"}}},
      {"/BODY=- reads standard input to its end, byte order mark and all line ends as for a file",
       {{kStdin, "\xEF\xBB\xBFZeile 1\r\nZeile 2\n\nletzte"}, {"-", "not this file"}},
       {"/TO=a@x", "/REPLYTO=r@x", "/BODY=-"},
       {{"body", "Zeile 1|Zeile 2||letzte"}},
       {}},
      {"an empty standard input is an empty text",
       {{"s.txt", "TO=a@x\nREPLYTO=r@x\nBODYBEGIN\naus dem Skript\n"}},
       {"s.txt", "/BODY=-"},
       {{"body", ""}},
       {}},
  };
  for (const Case& c : cases) Check(c);
}

TEST(GatherSettings, TheEnvelopeHoldsOneAddressEachAndNothingMore) {
  const std::string huge(100 * 1024, 'h');
  const std::string shown_huge = std::string(60, 'h') + "... (102400 Zeichen)";
  const Case cases[] = {
      {"a parameter after the recipient",
       {},
       {"/REPLYTO=r@x", "/TO=a@example.org> NOTIFY=NEVER"},
       {},
       {{kExitUsage, "Ungültige Empfängeradresse a@example.org> NOTIFY=NEVER"}}},
      {"an unclosed bracket, every recipient in order, from scripts too",
       {{"s.txt", "TO=ok@x;anna <anna@example.org\nBCC=b@x\nCC=zwei @x\n"}},
       {"s.txt", "/REPLYTO=r@x", "/CC=<c@x> x"},
       {},
       {{kExitUsage, "Ungültige Empfängeradresse anna <anna@example.org"},
        {kExitUsage, "Ungültige Empfängeradresse zwei @x"},
        {kExitUsage, "Ungültige Empfängeradresse <c@x> x"}}},
      {"a name and an address; a local user; a quoted local part",
       {},
       {"/REPLYTO=Rita <r@x>", "/TO=Anna Berg <anna@example.org>;postmaster;\"john doe\"@x"},
       {{"recipients", "Anna Berg <anna@example.org>|postmaster|\"john doe\"@x"}},
       {}},
      {"the sender, given",
       {},
       {"/REPLYTO=r@x", "/SENDER=s@x SIZE=1", "/TO=a@x"},
       {},
       {{kExitUsage, "Ungültige Absenderadresse s@x SIZE=1"}}},
      {"the sender, from the reply address",
       {},
       {"/REPLYTO=r@x <s@x", "/TO=a@x"},
       {},
       {{kExitUsage, "Ungültige Absenderadresse r@x <s@x"}}},
      {"the sender comes before the recipients, HELO before both",
       {},
       {"/REPLYTO=<>", "/TO=a b", "/USERID=ich und du"},
       {},
       {{kExitUsage, "Ungültiger Rechnername ich und du für HELO"},
        {kExitUsage, "Ungültige Absenderadresse <>"},
        {kExitUsage, "Ungültige Empfängeradresse a b"}}},
      {"RFC 5321's limits: a local part of 65, a path of 257 with its brackets",
       {},
       {"/REPLYTO=" + std::string(65, 'l') + "@x", "/TO=a@" + std::string(251, 'd') + ".org;ok@x"},
       {},
       {{kExitUsage, "Ungültige Absenderadresse " + std::string(65, 'l') + "@x"},
        {kExitUsage, "Ungültige Empfängeradresse a@" + std::string(58, 'd') + "... (257 Zeichen)"}}},
      {"the longest that fit",
       {},
       {"/REPLYTO=" + std::string(64, 'l') + "@x", "/TO=" + std::string(64, 'l') + "@" + std::string(189, 'd'),
        "/USERID=" + std::string(255, 'u')},
       {},
       {}},
      {"a huge HELO name, shown short",
       {},
       {"/USERID=" + huge, "/REPLYTO=r@x", "/TO=a@x"},
       {},
       {{kExitUsage, "Ungültiger Rechnername " + shown_huge + " für HELO"}}},
      {"a HELO name one too long",
       {},
       {"/USERID=" + std::string(256, 'u'), "/REPLYTO=r@x", "/TO=a@x"},
       {},
       {{kExitUsage, "Ungültiger Rechnername " + std::string(60, 'u') + "... (256 Zeichen) für HELO"}}},
  };
  for (const Case& c : cases) Check(c);
}

// An address outside ASCII would go raw into RCPT TO and the header, where
// RFC 6531 wants SMTPUTF8 and a domain in ASCII form: refused, until both
// are built. A name outside ASCII is encoded and passes.
TEST(GatherSettings, InternationalAddressesAreRefusedBeforeAnythingIsSent) {
  const std::string refused = "Internationale Adressen werden noch nicht unterstützt: ";
  const Case cases[] = {
      {"every recipient, in TO, CC and BCC, in order; a domain outside ASCII too",
       {{"s.txt", "TO=ok@x;jürgen@example.org\n"}},
       {"s.txt", "/REPLYTO=r@x", "/CC=Anna <anna@köln.example>", "/BCC=b@bücher.example"},
       {},
       {{kExitUsage, refused + "jürgen@example.org"},
        {kExitUsage, refused + "Anna <anna@köln.example>"},
        {kExitUsage, refused + "b@bücher.example"}}},
      {"the sender, and a reply address apart from it",
       {},
       {"/SENDER=Sören <sören@x>", "/REPLYTO=Rita <rüdiger@x>", "/TO=a@x"},
       {},
       {{kExitUsage, refused + "Sören <sören@x>"}, {kExitUsage, refused + "Rita <rüdiger@x>"}}},
      {"a reply address that is the sender too is told once",
       {},
       {"/REPLYTO=rüdiger@x", "/TO=a@x"},
       {},
       {{kExitUsage, refused + "rüdiger@x"}}},
      {"any address of a reply address list",
       {},
       {"/SENDER=s@x", "/REPLYTO=a@x, Bär <bär@x>", "/TO=a@x"},
       {},
       {{kExitUsage, refused + "a@x, Bär <bär@x>"}}},
      {"an address that only the header carries: one before the brackets, a reply address without brackets",
       {},
       {"/SENDER=s@x", "/REPLYTO=Jürgen Müller", "/TO=jürgen@x, <j@x>"},
       {},
       {{kExitUsage, refused + "Jürgen Müller"}, {kExitUsage, refused + "jürgen@x, <j@x>"}}},
      {"a quoted local part, and a local user",
       {},
       {"/REPLYTO=r@x", "/TO=\"jü rgen\"@x;jürgen"},
       {},
       {{kExitUsage, refused + "\"jü rgen\"@x"}, {kExitUsage, refused + "jürgen"}}},
      {"one that is no address at all is told as that",
       {},
       {"/REPLYTO=r@x", "/TO=jü rgen@x", "/SENDER=sö <s@x"},
       {},
       {{kExitUsage, "Ungültige Absenderadresse sö <s@x"}, {kExitUsage, "Ungültige Empfängeradresse jü rgen@x"}}},
      {"names outside ASCII pass",
       {},
       {"/REPLYTO=Jürgen Müller <j@x>", "/SENDER=Sören <s@x>", "/TO=Anna Bär <anna@x>",
        "/CC=\"Müller, Jürgen\" <j@x>"},
       {{"recipients", "Anna Bär <anna@x>|\"Müller, Jürgen\" <j@x>"}},
       {}},
  };
  for (const Case& c : cases) Check(c);
}

// The reader shows an attachment's file name: one with a character that
// turns the text's direction may show an "exe" as a "pdf".
TEST(GatherSettings, AttachmentNamesThatTurnTheTextsDirectionAreRefused) {
  struct Character {
    const char* utf8;
    const char* escaped;  // empty: not one of them, and the name passes
  };
  const Character characters[] = {
      {"\xD8\x9C", "\\u061C"},     {"\xE2\x80\x8E", "\\u200E"}, {"\xE2\x80\x8F", "\\u200F"},
      {"\xE2\x80\xAA", "\\u202A"}, {"\xE2\x80\xAB", "\\u202B"}, {"\xE2\x80\xAC", "\\u202C"},
      {"\xE2\x80\xAD", "\\u202D"}, {"\xE2\x80\xAE", "\\u202E"}, {"\xE2\x81\xA6", "\\u2066"},
      {"\xE2\x81\xA7", "\\u2067"}, {"\xE2\x81\xA8", "\\u2068"}, {"\xE2\x81\xA9", "\\u2069"},
      // Their neighbours: a joiner, a narrow blank, an invisible plus; and
      // a letter whose UTF-8 begins like U+061C.
      {"\xE2\x80\x8D", ""},        {"\xE2\x80\xAF", ""},        {"\xE2\x81\xA4", ""},
      {"\xE2\x81\xAA", ""},        {"\xD8\x9B", ""},
  };
  for (const Character& c : characters) {
    const std::string name = std::string("rechnung") + c.utf8 + "fdp.exe";
    SCOPED_TRACE(c.escaped);
    const GatheredSettings gathered = Gather({{name, "x"}}, {"/REPLYTO=r@x", "/TO=a@x", "/ATT=" + name});
#ifdef _WIN32
    // Code page 1252 has none of them: these bytes are letters of their own.
    EXPECT_EQ(gathered.problems, Problems{}) << Describe(gathered.problems);
#else
    const Problems expected =
        *c.escaped == '\0'
            ? Problems{}
            : Problems{{kExitUsage, std::string("Der Anhangsname rechnung") + c.escaped +
                                        "fdp.exe enthält ein Steuerzeichen für die Schreibrichtung"}};
    EXPECT_EQ(gathered.problems, expected) << Describe(gathered.problems);
#endif
  }
#ifndef _WIN32
  // Told before the file is looked for; each of them in the line escaped,
  // in a folder's name too; a folder's name alone is not shown to a reader.
  const Case cases[] = {
      {"a missing file, several of them, and a folder's name",
       {{"ordner\xE2\x80\xAE/a.pdf", "x"}, {"ok.pdf", "x"}},
       {"/REPLYTO=r@x", "/TO=a@x",
        "/ATT=ok.pdf;ordner\xE2\x80\xAE/a.pdf;fehlt\xE2\x81\xA7.exe;ordner\xE2\x80\xAE/b\xE2\x80\x8F\xE2\x80\x8F.pdf"},
       {},
       {{kExitUsage, "Der Anhangsname fehlt\\u2067.exe enthält ein Steuerzeichen für die Schreibrichtung"},
        {kExitUsage,
         "Der Anhangsname ordner\\u202E/b\\u200F\\u200F.pdf enthält ein Steuerzeichen für die Schreibrichtung"}}},
  };
  for (const Case& c : cases) Check(c);
#endif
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
      {"standard input for /BODY=-", {{kStdin, std::nullopt}}, {"/TO=a@x", "/BODY=-"}, {}},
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

// The environment as a test sets it: TESSIVA_PASSWORD or nothing.
class TestEnvironment final : public SettingEnvironment {
 public:
  explicit TestEnvironment(std::optional<std::string> password) : password_(std::move(password)) {}

  std::optional<platform::SecretString> Variable(const std::string& name) const override {
    ++reads;
    if (name != kPasswordVariable || !password_) return std::nullopt;
    return platform::SecretString(*password_);
  }

  // Run for real, through the shell.
  platform::CommandFirstLine PasswordCommand(const std::string& command) const override {
    ++commands;
    return platform::RunCommandForFirstLine(command, limit);
  }

  // The one stored, for any target; without it, the system's.
  platform::StoredCredential Credential(const std::string& target) const override {
    targets.push_back(target);
    return stored ? *stored : platform::ReadStoredCredential(target);
  }

  mutable int reads = 0;
  mutable int commands = 0;
  mutable std::vector<std::string> targets;
  std::chrono::milliseconds limit = platform::kCommandTimeLimit;
  std::optional<platform::StoredCredential> stored;

 private:
  std::optional<std::string> password_;
};

TEST(GatherSettings, TheLoginItsPasswordAndItsMechanism) {
  const std::string kNotice =
      "Ein Passwort auf der Kommandozeile (/PASSWORD) können andere Benutzer dieses Rechners in der Prozessliste "
      "sehen; sicherer sind der Schlüssel PASSWORD in einer Skriptdatei oder die Umgebungsvariable TESSIVA_PASSWORD";
  const SettingsProblem kNoUser{kExitUsage, "Benutzername für die Anmeldung fehlt (/LOGIN oder Schlüssel LOGIN)"};
  const SettingsProblem kNoPassword{
      kExitUsage,
      "Passwort für die Anmeldung fehlt (/PASSWORD, Schlüssel PASSWORD oder Umgebungsvariable TESSIVA_PASSWORD)"};
  struct LoginCase {
    const char* name;
    Files files;
    Lines args;
    std::optional<std::string> variable;  // TESSIVA_PASSWORD
    Fields fields;
    Lines notices;
    Problems problems;
  };
  const Files script = {{"s.txt", "TO=a@x\nREPLYTO=r@x\nLOGIN=ich@example.com\nPASSWORD=ge heim=1\n"}};
  const LoginCase cases[] = {
      {"no login: nothing asked, and the variable is not read",
       {},
       {"/TO=a@x", "/REPLYTO=r@x"},
       "aus der Umgebung",
       {{"login", ""}, {"password", ""}, {"auth_mechanism", ""}},
       {},
       {}},
      {"both from a script, the password as it stands: no notice",
       script,
       {"s.txt"},
       "aus der Umgebung",
       {{"login", "ich@example.com"}, {"password", "ge heim=1"}},
       {},
       {}},
      {"the command line replaces the script's, with the notice",
       script,
       {"s.txt", "/LOGIN=du", "/PASSWORD=anders", "/AUTH=cram-md5"},
       std::nullopt,
       {{"login", "du"}, {"password", "anders"}, {"auth_mechanism", "cram-md5"}},
       {kNotice},
       {}},
      {"the variable when neither gives a password",
       {},
       {"/TO=a@x", "/REPLYTO=r@x", "/LOGIN=ich"},
       "aus der Umgebung",
       {{"login", "ich"}, {"password", "aus der Umgebung"}},
       {},
       {}},
      {"an empty PASSWORD key gives none: the variable counts",
       {{"s.txt", "TO=a@x\nREPLYTO=r@x\nLOGIN=ich\nPASSWORD=\n"}},
       {"s.txt"},
       "aus der Umgebung",
       {{"password", "aus der Umgebung"}},
       {},
       {}},
      {"a login without any password", {}, {"/TO=a@x", "/REPLYTO=r@x", "/LOGIN=ich"}, std::nullopt, {}, {},
       {kNoPassword}},
      {"a login with an empty variable", {}, {"/TO=a@x", "/REPLYTO=r@x", "/LOGIN=ich"}, "", {}, {}, {kNoPassword}},
      {"a password without a login",
       {},
       {"/TO=a@x", "/REPLYTO=r@x", "/PASSWORD=geheim"},
       std::nullopt,
       {},
       {kNotice},
       {kNoUser}},
      {"a mechanism without a login", {}, {"/TO=a@x", "/REPLYTO=r@x", "/AUTH=PLAIN"}, "x", {}, {}, {kNoUser}},
      {"every mechanism the client has, in any case",
       {},
       {"/TO=a@x", "/REPLYTO=r@x", "/LOGIN=ich", "/AUTH=Scram-Sha-256"},
       "x",
       {{"auth_mechanism", "Scram-Sha-256"}},
       {},
       {}},
      {"a mechanism the client does not have",
       {{"s.txt", "LOGIN=ich\nPASSWORD=x\nAUTH=GSSAPI\n"}},
       {"s.txt", "/TO=a@x", "/REPLYTO=r@x"},
       std::nullopt,
       {},
       {},
       {{kExitUsage, "Unbekanntes Anmeldeverfahren GSSAPI (bekannt: SCRAM-SHA-256, PLAIN, LOGIN, CRAM-MD5, XOAUTH2, OAUTHBEARER)"}}},
      {"the login's problems come after the server's",
       {},
       {"/TO=a@x", "/REPLYTO=r@x", "/HOST=", "/LOGIN=ich", "/AUTH=MD5"},
       std::nullopt,
       {},
       {},
       {{kExitUsage, "Servername fehlt"},
        {kExitUsage, "Unbekanntes Anmeldeverfahren MD5 (bekannt: SCRAM-SHA-256, PLAIN, LOGIN, CRAM-MD5, XOAUTH2, OAUTHBEARER)"},
        kNoPassword}},
  };
  for (const LoginCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TestEnvironment environment(c.variable);
    const GatheredSettings gathered =
        GatherSettings(CommandLine(kProgram, c.args), TestFiles(c.files), kSlashMayBeginAPath, environment);
    EXPECT_TRUE(gathered.unknown_options.empty());
    EXPECT_EQ(gathered.notices, c.notices);
    EXPECT_EQ(gathered.problems, c.problems) << "problems:" << Describe(gathered.problems);
    const Fields fields = FieldsOf(gathered.settings);
    for (const auto& [name, value] : c.fields) EXPECT_EQ(fields.at(name), value) << name;
    if (gathered.settings.login.empty()) {
      EXPECT_EQ(environment.reads, 0);
    }
  }
}

// Secrecy is the row's: both passwords are secrets, whatever their keys.
TEST(GatherSettings, EverySecretRowIsToldOnTheCommandLineAndNeverShown) {
  Lines secret;
  for (const OptionRow& row : OptionTable()) {
    if (row.secrecy == Secrecy::kSecret) secret.emplace_back(row.key);
  }
  EXPECT_EQ(secret, (Lines{"RASPASSWORD", "KEYPASSWORD", "PASSWORD", "PASSWORDCMD", "PROXY", "OAUTHCLIENTSECRET"}));

  const GatheredSettings option =
      Gather({}, {"/TO=a@x", "/REPLYTO=r@x", "/RASPROFILE=vpn", "/RASPASSWORD=geh eim"});
  EXPECT_EQ(option.settings.ras_password, "geh eim");
  EXPECT_EQ(option.notices,
            (Lines{"Ein Passwort auf der Kommandozeile (/RASPASSWORD) können andere Benutzer dieses Rechners in der "
                   "Prozessliste sehen; sicherer ist der Schlüssel RASPASSWORD in einer Skriptdatei"}));
  const GatheredSettings script = Gather({{"s.txt", "RASPASSWORD=geh eim\n"}}, {"s.txt", "/TO=a@x", "/REPLYTO=r@x"});
  EXPECT_EQ(script.settings.ras_password, "geh eim");
  EXPECT_EQ(script.notices, Lines{});
}

#ifndef _WIN32  // the commands are /bin/sh's
// The command's first line is the password and nothing else is: a command
// that fails stops the run, with the variable set all the same, and no
// problem shows the command or what it printed.
TEST(GatherSettings, PasswordCommandGivesThePasswordOrStopsTheRun) {
  struct CommandCase {
    const char* name;
    std::string script;  // after TO, REPLYTO and LOGIN
    std::chrono::milliseconds limit;
    std::string password;
    Problems problems;
  };
  const std::chrono::milliseconds kFull = platform::kCommandTimeLimit;
  const CommandCase cases[] = {
      {"the first line of its output", "PASSWORDCMD=printf 'geheim\\nzweite'\n", kFull, "geheim", {}},
      {"a CR LF line end is not the password's", "PASSWORDCMD=printf 'geh eim\\r\\n'\n", kFull, "geh eim", {}},
      {"a failing command: its status, not its output",
       "PASSWORDCMD=echo ausgabe; exit 3\n", kFull, "",
       {{kExitUsage, "PASSWORDCMD ist fehlgeschlagen (Exit-Status 3)"}}},
      {"a command that prints nothing", "PASSWORDCMD=true\n", kFull, "",
       {{kExitUsage, "PASSWORDCMD hat kein Passwort ausgegeben"}}},
      {"an empty first line is nothing", "PASSWORDCMD=printf '\\nzweite\\n'\n", kFull, "",
       {{kExitUsage, "PASSWORDCMD hat kein Passwort ausgegeben"}}},
      {"a command that hangs is ended at the limit", "PASSWORDCMD=echo halb; sleep 60\n",
       std::chrono::milliseconds(300), "", {{kExitUsage, "PASSWORDCMD lief zu lange und wurde beendet"}}},
      {"a command that is not there", "PASSWORDCMD=tessiva-kein-solcher-befehl\n", kFull, "",
       {{kExitUsage, "PASSWORDCMD ist fehlgeschlagen (Exit-Status 127)"}}},
      {"an empty command", "PASSWORDCMD=\n", kFull, "", {{kExitUsage, "PASSWORDCMD ist leer"}}},
      {"a password as well is refused", "PASSWORD=x\nPASSWORDCMD=echo y\n", kFull, "x",
       {{kExitUsage, "PASSWORD und PASSWORDCMD schließen einander aus"}}},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnvironment environment("aus der Umgebung");
    environment.limit = c.limit;
    const GatheredSettings gathered =
        GatherSettings(CommandLine(kProgram, {"s.txt"}),
                       TestFiles(Files{{"s.txt", "TO=a@x\nREPLYTO=r@x\nLOGIN=ich\n" + c.script}}), kSlashMayBeginAPath,
                       environment);
    EXPECT_EQ(gathered.problems, c.problems) << "problems:" << Describe(gathered.problems);
    EXPECT_EQ(gathered.settings.password.View(), c.password);
    EXPECT_EQ(environment.reads, 0);
    EXPECT_EQ(gathered.notices, Lines{});
  }
}

TEST(GatherSettings, PasswordCommandIsAScriptKeyAndRunsOnlyForALogin) {
  TestEnvironment environment(std::nullopt);
  const GatheredSettings option = GatherSettings(
      CommandLine(kProgram, {"/TO=a@x", "/REPLYTO=r@x", "/LOGIN=ich", "/PASSWORDCMD=echo geheim"}), TestFiles(Files{}),
      kSlashMayBeginAPath, environment);
  EXPECT_EQ(option.problems,
            (Problems{{kExitUsage, "Der Passwortbefehl gilt nur als Schlüssel PASSWORDCMD in einer Skriptdatei, nicht "
                                   "auf der Kommandozeile"},
                      {kExitUsage, "Passwort für die Anmeldung fehlt (/PASSWORD, Schlüssel PASSWORD oder "
                                   "Umgebungsvariable TESSIVA_PASSWORD)"}}))
      << Describe(option.problems);
  EXPECT_TRUE(option.unknown_options.empty());

  const GatheredSettings no_login =
      GatherSettings(CommandLine(kProgram, {"s.txt"}),
                     TestFiles(Files{{"s.txt", "TO=a@x\nREPLYTO=r@x\nPASSWORDCMD=echo geheim\n"}}), kSlashMayBeginAPath,
                     environment);
  EXPECT_EQ(no_login.problems,
            (Problems{{kExitUsage, "Benutzername für die Anmeldung fehlt (/LOGIN oder Schlüssel LOGIN)"}}));

  const GatheredSettings oauth = GatherSettings(
      CommandLine(kProgram, {"s.txt"}),
      TestFiles(Files{{"s.txt", "TO=a@x\nREPLYTO=r@x\nLOGIN=ich\nOAUTH=GOOGLE\nOAUTHCLIENTID=c\nPASSWORDCMD=echo x\n"}}),
      kSlashMayBeginAPath, environment);
  EXPECT_EQ(oauth.problems, (Problems{{kExitUsage, "Mit OAuth gilt kein Passwort (Schlüssel PASSWORDCMD)"}}))
      << Describe(oauth.problems);
  EXPECT_EQ(environment.commands, 0);
}

#endif

// The Credential Manager's generic credential gives both halves of the
// login; elsewhere the key is refused rather than ignored.
TEST(GatherSettings, CredentialGivesUserAndPassword) {
  platform::StoredCredential found;
  found.outcome = platform::CredentialOutcome::kFound;
  found.user = "anna@example.org";
  found.password = platform::SecretString("Grüße 42");
  platform::StoredCredential missing;
  missing.outcome = platform::CredentialOutcome::kNotFound;
  platform::StoredCredential empty = found;
  empty.password.Clear();
  struct CredentialCase {
    const char* name;
    std::optional<platform::StoredCredential> stored;  // nullopt: this system's store
    Lines args;
    std::string login;
    std::string password;
    Problems problems;
  };
  const CredentialCase cases[] = {
      {"both from the store", found, {"/CREDENTIAL= smtp-anna "}, "anna@example.org", "Grüße 42", {}},
      {"a user name given wins", found, {"/CREDENTIAL=smtp-anna", "/LOGIN=bernd"}, "bernd", "Grüße 42", {}},
      {"none of that target", missing, {"/CREDENTIAL=smtp-anna"}, "", "",
       {{kExitUsage, "CREDENTIAL: keine generische Anmeldeinformation smtp-anna gefunden"}}},
      {"one without a password", empty, {"/CREDENTIAL=smtp-anna"}, "", "",
       {{kExitUsage, "CREDENTIAL: Anmeldeinformation smtp-anna ohne Passwort"}}},
      {"a password as well", found, {"/CREDENTIAL=smtp-anna", "/LOGIN=a", "/PASSWORD=x"}, "a", "x",
       {{kExitUsage, "CREDENTIAL schließt PASSWORD und PASSWORDCMD aus"}}},
#ifndef _WIN32
      {"no store here", std::nullopt, {"/CREDENTIAL=smtp-anna"}, "", "",
       {{kExitUsage, "CREDENTIAL gilt nur unter Windows (Anmeldeinformationsverwaltung)"}}},
#endif
  };
  for (const CredentialCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnvironment environment("aus der Umgebung");
    environment.stored = c.stored;
    Lines args = {"/TO=a@x", "/REPLYTO=r@x"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const GatheredSettings gathered =
        GatherSettings(CommandLine(kProgram, args), TestFiles(Files{}), kSlashMayBeginAPath, environment);
    EXPECT_EQ(gathered.problems, c.problems) << "problems:" << Describe(gathered.problems);
    if (c.problems.empty()) {
      EXPECT_EQ(gathered.settings.login, c.login);
      EXPECT_EQ(gathered.settings.password.View(), c.password);
    }
    EXPECT_EQ(environment.reads, 0);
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
