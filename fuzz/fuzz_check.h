// What the fuzz targets share: a property that does not hold stops the run
// as a crash would, so that libFuzzer keeps the input; and a reader that
// takes a target's choices off the front of its input.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tessiva::fuzz {

[[noreturn]] inline void PropertyFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, condition);
  std::abort();
}

// The input, consumed from the front.
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  // The next byte, or 0 when none is left.
  std::uint8_t TakeByte() {
    if (rest_.empty()) return 0;
    const auto byte = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return byte;
  }

  // The next `size` bytes, or fewer when the input ends.
  std::string_view TakeText(std::size_t size) {
    const std::string_view text = rest_.substr(0, std::min(size, rest_.size()));
    rest_.remove_prefix(text.size());
    return text;
  }

  std::string_view Rest() const { return rest_; }

 private:
  std::string_view rest_;
};

}  // namespace tessiva::fuzz

// Stops the run when the condition is false, naming it.
#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::tessiva::fuzz::PropertyFailed(#condition, __FILE__, __LINE__))
