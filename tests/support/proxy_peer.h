// A real proxy of Debian's on loopback for the tests (proxy_peer.py):
// microsocks for SOCKS 5, tinyproxy for HTTP CONNECT, on Linux and under
// Wine alike.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/host_python.h"
#include "support/temp_dir.h"

namespace tessiva::test {

// A proxy started by proxy_peer.py, listening once constructed; it stops
// when its folder goes.
class ProxyPeer {
 public:
  explicit ProxyPeer(const std::string& kind, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"--dir", folder_.Host(""), "--kind", kind};
    args.insert(args.end(), extra.begin(), extra.end());
    process_ = std::make_unique<HostPython>("proxy_peer.py", args, folder_.Host("proxy.log"));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(folder_.Local("port")) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!std::filesystem::exists(folder_.Local("port"))) {
      throw std::runtime_error("the proxy did not listen in time:\n" + ReadFileBytes(folder_.Local("proxy.log")));
    }
    const std::string text = ReadFileBytes(folder_.Local("port"));
    port_ = text.substr(0, text.find('\n'));
  }
  std::string Url(const std::string& scheme, const std::string& login = "") const {
    return scheme + "://" + login + "127.0.0.1:" + port_;
  }

 private:
  HostFolder folder_;
  std::unique_ptr<HostPython> process_;
  std::string port_;
};

// A Linux path as this program sees it (under Wine: on drive Z:).
inline std::filesystem::path HostProgramPath(const std::string& path) {
#ifdef _WIN32
  return std::filesystem::path("Z:" + path);
#else
  return path;
#endif
}

}  // namespace tessiva::test

// Skips a test when the host tools or the proxy program are missing.
#define TESSIVA_SKIP_WITHOUT_PROXY(program)                                                      \
  if (const auto missing = ::tessiva::test::HostToolsUnavailable()) GTEST_SKIP() << *missing;   \
  if (!std::filesystem::exists(::tessiva::test::HostProgramPath("/usr/bin/" program)))          \
  GTEST_SKIP() << program " is not installed"
