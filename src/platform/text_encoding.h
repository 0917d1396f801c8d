// The program's own texts as UTF-8, for what a protocol carries in UTF-8
// (a user name and a password in SASL): on Windows texts are in code page
// 1252 and are converted; elsewhere they are UTF-8 already.
#pragma once

#include <string>
#include <string_view>

#include "platform/secret_string.h"

namespace tessiva::platform {

std::string TextToUtf8(std::string_view text);
// The same for a secret: no copy of it is left unwiped on the way.
SecretString SecretTextToUtf8(std::string_view text);

}  // namespace tessiva::platform
