#include "platform/text_encoding.h"

#include <windows.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "platform/exception.h"

namespace tessiva::platform {

namespace {

// Code page 1252, the one the program's texts are compiled to and read in.
constexpr UINT kTextCodePage = 1252;

// UTF-16 on the way, wiped afterwards: the text may be a secret. Every
// byte of code page 1252 stands for a character, so nothing is refused.
class WideText {
 public:
  explicit WideText(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(INT_MAX)) throw Exception("Text too long to convert to UTF-8");
    const int length = static_cast<int>(text.size());
    const int wide_length = MultiByteToWideChar(kTextCodePage, 0, text.data(), length, nullptr, 0);
    if (wide_length <= 0) throw Exception("MultiByteToWideChar failed with error " + std::to_string(GetLastError()));
    wide_.resize(static_cast<std::size_t>(wide_length));
    MultiByteToWideChar(kTextCodePage, 0, text.data(), length, wide_.data(), wide_length);
  }
  WideText(const WideText&) = delete;
  WideText& operator=(const WideText&) = delete;
  ~WideText() { WipeSecret(wide_.data(), wide_.size() * sizeof(wchar_t)); }

  std::size_t Utf8Size() const {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide_.data(), Length(), nullptr, 0, nullptr, nullptr);
    if (size <= 0) throw Exception("WideCharToMultiByte failed with error " + std::to_string(GetLastError()));
    return static_cast<std::size_t>(size);
  }
  void WriteUtf8(char* out, std::size_t size) const {
    WideCharToMultiByte(CP_UTF8, 0, wide_.data(), Length(), out, static_cast<int>(size), nullptr, nullptr);
  }

 private:
  int Length() const { return static_cast<int>(wide_.size()); }
  std::vector<wchar_t> wide_;
};

}  // namespace

std::string TextToUtf8(std::string_view text) {
  if (text.empty()) return {};
  const WideText wide(text);
  std::string result(wide.Utf8Size(), '\0');
  wide.WriteUtf8(result.data(), result.size());
  return result;
}

SecretString SecretTextToUtf8(std::string_view text) {
  if (text.empty()) return {};
  const WideText wide(text);
  SecretString result(wide.Utf8Size());
  wide.WriteUtf8(result.Data(), result.Size());
  return result;
}

}  // namespace tessiva::platform
