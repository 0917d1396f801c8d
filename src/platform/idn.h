// International domain names as the envelope carries them: each label in
// its A-label form ("xn--..."), by IDNA 2008 with the UTS 46 mapping
// (upper case to lower, compatibility forms to their letters), so that a
// user may write a domain as a browser accepts it. The system's library
// does the work: libidn2 on Linux, IdnToAscii on Windows.
//
//   ToAsciiDomain("bücher.example") -> "xn--bcher-kva.example"
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessiva::platform {

// `utf8` is a domain in UTF-8. A domain all in ASCII is given back exactly
// as it is: it needs no conversion, and IDNA's rules would refuse names
// DNS and SMTP allow (an underscore, an address literal "[192.0.2.1]").
// Any other is converted label by label; nothing when it is not UTF-8 or
// the conversion refuses a label (a disallowed character, a label too
// long, a hyphen where IDNA forbids one, an empty label).
std::optional<std::string> ToAsciiDomain(std::string_view utf8);

// The system's conversion, for a domain that holds bytes beyond ASCII in
// valid UTF-8; ToAsciiDomain is the one to call.
std::optional<std::string> ToAsciiDomainBySystem(std::string_view utf8);

// Whether `text` is well-formed UTF-8 (RFC 3629: no overlong forms, no
// surrogates, nothing past U+10FFFF).
bool IsValidUtf8(std::string_view text);

}  // namespace tessiva::platform
