// The program's dialer: the hang-up choice and the login at the provider
// that the script gives.
#pragma once

#include <cstring>
#include <string>

#include "dialup/dial_up.h"

namespace tessiva::frontend {

class TExtDialUp : public dialup::TDialUp {
 public:
  using TDialUp::TDialUp;

  // Used in place of the entry's stored value when not empty. Never shown
  // or logged.
  std::string RasPassword;
  std::string RasUserName;
  // Read by the send job: hang up after sending.
  bool RasHangUp = true;

 protected:
  std::uint32_t PrepareDialParams(platform::RASDIALPARAMSA& params) override {
    if (!Replace(RasUserName, params.szUserName) || !Replace(RasPassword, params.szPassword)) {
      return platform::kRasErrorBadCredentials;
    }
    return 0;
  }

 private:
  // A value that its field cannot hold whole would dial with other
  // credentials than the ones given: refused instead.
  template <std::size_t N>
  static bool Replace(const std::string& given, char (&field)[N]) {
    if (given.empty()) return true;
    if (given.size() >= N || given.find('\0') != std::string::npos) return false;
    std::memset(field, 0, N);
    std::memcpy(field, given.data(), given.size());
    return true;
  }
};

}  // namespace tessiva::frontend
