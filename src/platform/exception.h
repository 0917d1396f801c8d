// The general exception class. Every exception the program raises itself
// derives from it and names its class, so that a report can say which kind
// of error it was ("500 ESocketException: ...").
#pragma once

#include <stdexcept>
#include <string>

namespace tessiva::platform {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  virtual const char* ClassName() const noexcept { return "Exception"; }
};

// A file that exists but cannot be opened, read or closed.
class InOutError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EInOutError"; }
};

}  // namespace tessiva::platform
