#include "platform/text_encoding.h"

namespace tessiva::platform {

// Texts, arguments and files are UTF-8 here.
std::string TextToUtf8(std::string_view text) { return std::string(text); }

SecretString SecretTextToUtf8(std::string_view text) { return SecretString(text); }

}  // namespace tessiva::platform
