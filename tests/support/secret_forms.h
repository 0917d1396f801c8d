// Every form in which a secret could show up in a capture: the bytes
// themselves, and their base64 at each of the three offsets a secret can
// have inside a longer blob (PLAIN's "\0user\0password", say). A form in
// base64 holds only the characters that no byte around the secret
// changes, so it is found wherever the secret was encoded.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "smtp/base64.h"

namespace tessiva::test {

inline std::vector<std::string> SecretForms(std::string_view secret) {
  std::vector<std::string> forms = {std::string(secret)};
  for (std::size_t offset = 0; offset < 3; ++offset) {
    std::string bytes(offset, '\0');
    bytes += secret;
    const std::string encoded = smtp::EncodeBase64(bytes);
    // The first characters that depend on the secret alone, and the last
    // whole group: what follows the secret changes the rest.
    const std::size_t begin = (offset * 4 + 2) / 3;
    const std::size_t end = bytes.size() / 3 * 4;
    if (end > begin + 2) forms.push_back(encoded.substr(begin, end - begin));
  }
  return forms;
}

// The first form of the secret in `text`, or an empty text when none is.
inline std::string FindSecret(std::string_view text, std::string_view secret) {
  for (const std::string& form : SecretForms(secret)) {
    if (text.find(form) != std::string_view::npos) return form;
  }
  return {};
}

}  // namespace tessiva::test
