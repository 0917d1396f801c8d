#include "smtp/international_address.h"

#include <algorithm>
#include <optional>

#include "platform/idn.h"

namespace tessiva::smtp {

InternationalAddress ToEnvelopeForm(std::string_view address) {
  InternationalAddress result;
  const std::size_t at = address.rfind('@');
  if (at == std::string_view::npos) {
    result.problem = InternationalAddressProblem::kNoAt;
    return result;
  }
  result.local_part = std::string(address.substr(0, at));
  result.domain = std::string(address.substr(at + 1));
  if (result.local_part.empty()) {
    result.problem = InternationalAddressProblem::kEmptyLocalPart;
    return result;
  }
  if (result.domain.empty()) {
    result.problem = InternationalAddressProblem::kEmptyDomain;
    return result;
  }
  result.needs_smtputf8 = std::any_of(result.local_part.begin(), result.local_part.end(),
                                      [](char c) { return static_cast<unsigned char>(c) > 127; });
  if (result.needs_smtputf8 && !platform::IsValidUtf8(result.local_part)) {
    result.problem = InternationalAddressProblem::kInvalidUtf8;
    return result;
  }
  const std::optional<std::string> domain = platform::ToAsciiDomain(result.domain);
  if (!domain) {
    result.problem = InternationalAddressProblem::kInvalidDomain;
    return result;
  }
  result.envelope = result.local_part + "@" + *domain;
  return result;
}

}  // namespace tessiva::smtp
