// The settings gathering on texts alone: an .INI text, a script text, a
// command line (NUL-separated as argv holds it, or one text through the
// Windows splitter, with or without the program name before it) and a
// body text (the body file's, and standard input's for /BODY=-), cut from
// the input at form feeds. Every value that reaches an
// SMTP command or a header line (the server, the HELO name, the sender,
// the reply address, the subject, the recipients, the To and Cc texts, the
// attachments' names, the message text) is free of CR, LF and NUL, or a
// problem says why it was refused. Without problems the job can go: there
// is a recipient and none is empty, the server's name is not empty and its
// port is one the socket takes (unless the message is saved to a file),
// every header field folds into lines within 998 characters of ASCII
// alone (an address outside it is a problem, names go encoded), no
// attachment's file name holds a direction control, and /TLS names a mode.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/settings.h"
#include "fuzz_check.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/port_text.h"
#include "smtp/header_field.h"
#include "smtp/mime_parameters.h"
#include "smtp/trim.h"

namespace {

using namespace tessiva::frontend;
using tessiva::smtp::IsBlank;

const std::string kProgram = "/opt/tessiva/tessiva";

// The texts of the input, by the names the settings may give.
class InputFiles final : public SettingFiles {
 public:
  explicit InputFiles(const std::vector<std::string_view>& parts) : parts_(parts) {}

  std::optional<std::string> Text(const std::string& name) const override {
    if (name == "defekt.txt") throw tessiva::platform::InOutError("Cannot read file 'defekt.txt': I/O error");
    const std::size_t part = Part(name);
    if (part >= parts_.size()) return std::nullopt;
    return std::string(parts_[part]);
  }

  std::string StandardInput() const override { return parts_.size() > 3 ? std::string(parts_[3]) : std::string(); }

  FileAccess Access(const std::string& name) const override {
    if (Part(name) < parts_.size() || name.starts_with('a')) return FileAccess::kReadable;
    if (name.starts_with("gesperrt") || name == "defekt.txt") return FileAccess::kUnreadable;
    return FileAccess::kMissing;
  }

  CaFileState CaFile(const std::string& name) const override {
    if (name.starts_with("ca")) return CaFileState::kUsable;
    if (name.starts_with("kein")) return CaFileState::kNoCertificate;
    if (name.starts_with("gesperrt")) return CaFileState::kUnreadable;
    return CaFileState::kMissing;
  }

 private:
  // Which part of the input is the file's text.
  static std::size_t Part(const std::string& name) {
    if (name == IniFileName(kProgram)) return 0;
    if (name == "mail.txt") return 1;
    if (name == "text.txt") return 3;
    return static_cast<std::size_t>(-1);
  }

  const std::vector<std::string_view>& parts_;
};

bool IsClean(std::string_view value) { return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos; }

bool ProblemSays(const GatheredSettings& gathered, std::string_view words) {
  for (const SettingsProblem& problem : gathered.problems) {
    if (problem.text.find(words) != std::string::npos) return true;
  }
  return false;
}

void CheckOnTheWire(const GatheredSettings& gathered, std::string_view value) {
  FUZZ_CHECK(IsClean(value) || ProblemSays(gathered, "Zeilenumbruch"));
}

void Check(const GatheredSettings& gathered) {
  const Settings& s = gathered.settings;
  for (const std::string* value : {&s.host, &s.port, &s.user_id, &s.sender, &s.reply_to, &s.subject, &s.to_header,
                                   &s.cc_header}) {
    CheckOnTheWire(gathered, *value);
  }
  for (const std::string& recipient : s.recipients) CheckOnTheWire(gathered, recipient);
  for (const std::string& line : s.body) CheckOnTheWire(gathered, line);
  for (const std::string& name : s.attachments) {
    FUZZ_CHECK(IsClean(name) || ProblemSays(gathered, "Ein Anhangsname enthält einen Zeilenumbruch"));
  }

  if (!gathered.problems.empty() || gathered.read_error) return;
  FUZZ_CHECK(!s.tls_mode_refused);  // a /TLS value that names no mode is a problem
  FUZZ_CHECK(!s.recipients.empty());
  for (const std::string& recipient : s.recipients) FUZZ_CHECK(!recipient.empty());
  if (s.save_as.empty()) {  // a message saved to a file needs no server
    FUZZ_CHECK(!s.host.empty());
    FUZZ_CHECK(tessiva::platform::ParsePortText(s.port).valid);
  }
  // Text lines of any length go (quoted-printable where they must); header
  // fields go as the client builds them, and the encoder raises for none.
  // A blank reply address makes no Reply-To field (every byte up to 32 is blank).
  const std::string no_reply_to;
  for (const auto& [name, value] :
       {std::pair<std::string_view, const std::string*>{"Reply-To", IsBlank(s.reply_to) ? &no_reply_to : &s.reply_to},
        {"From", &s.from},
        {"To", &s.to_header},
        {"Cc", &s.cc_header},
        {"Subject", &s.subject}}) {
    for (const std::string& line : tessiva::smtp::EncodeHeaderField(name, *value, kTextCharSet)) {
      FUZZ_CHECK(line.size() <= tessiva::smtp::kLineLengthLimit);
      FUZZ_CHECK(std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 128; }));
    }
  }
  for (const std::string& name : s.attachments) {
    FUZZ_CHECK(!tessiva::smtp::HoldsDirectionControl(tessiva::platform::ExtractFileName(name), kTextCharSet));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tessiva::fuzz::FuzzInput input(data, size);
  const std::uint8_t form = input.TakeByte();
  std::vector<std::string_view> parts;  // .INI, script, command line, text
  for (std::string_view rest = input.Rest(); parts.size() < 4;) {
    const std::size_t feed = rest.find('\f');
    parts.push_back(rest.substr(0, feed));
    if (feed == std::string_view::npos) break;
    rest.remove_prefix(feed + 1);
  }
  const std::string_view command_line = parts.size() > 2 ? parts[2] : std::string_view();

  std::vector<std::string> args;
  if (form & 1) {
    // The whole line holds the program's name first.
    args = tessiva::platform::SplitCommandLineText(
        form & 4 ? tessiva::platform::TextAfterProgramName(command_line) : command_line);
  } else {
    for (std::string_view rest = command_line; !rest.empty();) {
      const std::size_t nul = rest.find('\0');
      args.emplace_back(rest.substr(0, nul));
      rest.remove_prefix(nul == std::string_view::npos ? rest.size() : nul + 1);
    }
  }
  const InputFiles files(parts);
  Check(GatherSettings(CommandLine(kProgram, std::move(args)), files, (form & 2) != 0));
  return 0;
}
