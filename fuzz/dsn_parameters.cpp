// The delivery status parameters from what a user types. xtext: every byte
// string encodes to printable ASCII without "=" that decodes to it again,
// and a decoded xtext encodes back no longer than it was (a writer may
// hex-encode a printable byte, this encoder never does). NOTIFY's value, when
// accepted, reads back as itself; no parameter ever holds a blank or a
// byte outside printable ASCII, which would end or break the command.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "smtp/dsn_parameters.h"

namespace {

using namespace tessiva::smtp;

bool IsCommandText(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 33 || byte > 126) return false;
  }
  return true;
}

void CheckParameter(const DsnParameter& parameter, std::string_view keyword) {
  if (parameter.problem != DsnProblem::kNone) {
    FUZZ_CHECK(parameter.text.empty());
    return;
  }
  FUZZ_CHECK(parameter.text.substr(0, keyword.size()) == keyword);
  FUZZ_CHECK(IsCommandText(parameter.text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tessiva::fuzz::FuzzInput input(data, size);
  const std::string_view text = input.Rest();

  const std::string xtext = EncodeXtext(text);
  FUZZ_CHECK(IsCommandText(xtext));
  FUZZ_CHECK(xtext.find('=') == std::string::npos);
  FUZZ_CHECK(DecodeXtext(xtext) == text);
  if (const std::optional<std::string> decoded = DecodeXtext(text)) FUZZ_CHECK(EncodeXtext(*decoded).size() <= text.size());

  const DsnParameter notify = NotifyParameter(text);
  CheckParameter(notify, "NOTIFY=");
  if (notify.problem == DsnProblem::kNone) {
    FUZZ_CHECK(NotifyParameter(std::string_view(notify.text).substr(7)).text == notify.text);
  }
  CheckParameter(RetParameter(text), "RET=");
  CheckParameter(OrcptParameter(text), "ORCPT=rfc822;");
  CheckParameter(EnvidParameter(text), "ENVID=");
  return 0;
}
