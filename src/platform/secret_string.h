// Bytes that hold a secret (a password, a token, a line that carries one):
// the buffer is wiped when the object ends, when its bytes move elsewhere
// and whenever it grows into a larger one, so no copy is left behind in
// freed memory. It converts to a string view, never silently to a string.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessiva::platform {

class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string_view text) { Append(text); }
  // `size` zero bytes, to be filled through Data().
  explicit SecretString(std::size_t size);
  SecretString(const SecretString& other) : SecretString(other.View()) {}
  SecretString(SecretString&& other) noexcept;
  SecretString& operator=(const SecretString& other);
  SecretString& operator=(SecretString&& other) noexcept;
  ~SecretString() { Clear(); }

  void Append(std::string_view text);
  void Append(char c) { Append(std::string_view(&c, 1)); }
  // Wipes the bytes; the object is empty afterwards.
  void Clear() noexcept;

  std::string_view View() const { return text_; }
  char* Data() { return text_.data(); }
  std::size_t Size() const { return text_.size(); }
  bool Empty() const { return text_.empty(); }

  friend bool operator==(const SecretString& a, const SecretString& b) { return a.View() == b.View(); }

 private:
  std::string text_;
};

}  // namespace tessiva::platform
