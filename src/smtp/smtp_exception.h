// The SMTP client's own exception: misuse of the client and messages that
// cannot be sent safely.
#pragma once

#include "platform/exception.h"

namespace tessiva::smtp {

class SmtpException : public platform::Exception {
 public:
  using platform::Exception::Exception;
  const char* ClassName() const noexcept override { return "SmtpException"; }
};

}  // namespace tessiva::smtp
