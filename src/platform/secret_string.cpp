#include "platform/secret_string.h"

#include <algorithm>
#include <utility>

#include "platform/crypto.h"

namespace tessiva::platform {

namespace {

// The whole buffer, the bytes past the end included: a string that shrank
// keeps its old bytes there.
void WipeBuffer(std::string& text) noexcept {
  text.resize(text.capacity());  // within the capacity: no new buffer
  WipeSecret(text.data(), text.size());
  text.clear();
}

}  // namespace

SecretString::SecretString(std::size_t size) { text_.resize(size); }

SecretString::SecretString(SecretString&& other) noexcept : text_(std::move(other.text_)) {
  // A short string is copied, not moved: its bytes are still in the
  // other's own buffer.
  WipeBuffer(other.text_);
}

SecretString& SecretString::operator=(const SecretString& other) {
  if (this != &other) {
    Clear();
    Append(other.View());
  }
  return *this;
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
  if (this != &other) {
    Clear();  // the buffer that may be freed by the move, wiped first
    text_ = std::move(other.text_);
    WipeBuffer(other.text_);
  }
  return *this;
}

void SecretString::Append(std::string_view text) {
  const std::size_t size = text_.size() + text.size();
  if (size > text_.capacity()) {
    // Grown here rather than by the string, which would free the old
    // buffer unwiped.
    std::string larger;
    larger.reserve(std::max(size, 2 * text_.capacity()));
    larger.append(text_);
    larger.append(text);  // before the wipe: `text` may lie in this buffer
    WipeBuffer(text_);
    text_.swap(larger);
    return;
  }
  text_.append(text);
}

void SecretString::Clear() noexcept { WipeBuffer(text_); }

}  // namespace tessiva::platform
