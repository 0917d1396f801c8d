// Pinned keys: a server's key named by the SHA-256 of its certificate's
// SubjectPublicKeyInfo, written "sha256//BASE64" as HTTP's key pinning
// wrote it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessiva::platform {

// The pins of a ";"-separated list, blanks around each ignored, each as
// "sha256//" and the base64 of 32 bytes; nullopt for an empty list or any
// pin that is not one.
std::optional<std::vector<std::string>> ParseKeyPins(std::string_view text);

// The pin of a DER-encoded SubjectPublicKeyInfo: "sha256//BASE64".
std::string KeyPinOf(std::string_view subject_public_key_info);

}  // namespace tessiva::platform
