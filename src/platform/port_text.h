// A port as a user writes it, checked the same way wherever one is taken:
// a number from 1 to 65535, or the name of a service such as "smtp".
#pragma once

#include <cstdint>
#include <string_view>

namespace tessiva::platform {

struct PortText {
  bool valid = false;
  // The port for a number; 0 for a service name, which the system's list
  // of services turns into one.
  std::uint16_t number = 0;
};

// Digits alone are a number, with at most five of them. Anything else is a
// service name: ASCII letters, digits, "-" and "_".
PortText ParsePortText(std::string_view text);

// The mail services by name, in any case, for a system whose list of
// services lacks them: their port, 0 for any other name.
std::uint16_t KnownServicePort(std::string_view name);

// Whether a port, as a number or a name in any case, is one where SMTP
// speaks TLS from the first byte (465: smtps, submissions, ssmtp).
bool IsImplicitTlsPort(std::string_view port);

}  // namespace tessiva::platform
