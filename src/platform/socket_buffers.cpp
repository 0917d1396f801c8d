#include "platform/socket_buffers.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/crypto.h"

namespace tessiva::platform {

namespace {

// Held beyond the transmit limit from the start, so that the room asked of
// TransmitBuffer::Room rarely grows the buffers.
constexpr std::size_t kRoomReserve = 4 * 1024;
// Below this much free room behind the held bytes, they move to the front.
constexpr std::size_t kReceiveCompactBelow = 4 * 1024;

}  // namespace

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : bytes_(std::move(other.bytes_)),
      size_(std::exchange(other.size_, 0)),
      room_(std::exchange(other.room_, 0)),
      holds_secret_(std::exchange(other.holds_secret_, false)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    clear();
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
    room_ = std::exchange(other.room_, 0);
    holds_secret_ = std::exchange(other.holds_secret_, false);
  }
  return *this;
}

void ByteBuffer::clear() {
  if (holds_secret_) {
    WipeSecret(bytes_.get(), size_);
    holds_secret_ = false;
  }
  size_ = 0;
}

void ByteBuffer::reserve(std::size_t room) {
  if (room <= room_) return;
  auto grown = std::make_unique_for_overwrite<char[]>(room);
  if (size_ > 0) std::memcpy(grown.get(), bytes_.get(), size_);
  if (holds_secret_) WipeSecret(bytes_.get(), size_);
  bytes_ = std::move(grown);
  room_ = room;
}

bool ByteBuffer::holds(std::string_view bytes) const {
  return room_ > 0 && std::string_view(bytes_.get(), room_).find(bytes) != std::string_view::npos;
}

void ByteBuffer::append(const void* data, std::size_t size, bool secret) {
  if (size == 0) return;  // `data` may then be null
  std::memcpy(make_room(size), data, size);
  size_ += size;
  holds_secret_ = holds_secret_ || secret;
}

char* ByteBuffer::make_room(std::size_t size) {
  if (size > room_ - size_) reserve(std::max(room_ * 2, size_ + size));
  return bytes_.get() + size_;
}

void ReceiveBuffer::Start() {
  if (!block_) block_ = std::make_unique<char[]>(kSize);
  begin_ = end_ = 0;
}

asio::mutable_buffer ReceiveBuffer::Room() {
  if (begin_ == end_) {
    begin_ = end_ = 0;
  } else if (begin_ > 0 && kSize - end_ < kReceiveCompactBelow) {
    std::memmove(block_.get(), block_.get() + begin_, Held());
    end_ = Held();
    begin_ = 0;
  }
  return asio::buffer(block_.get() + end_, kSize - end_);
}

std::size_t ReceiveBuffer::Take(void* into, std::size_t size) {
  const std::size_t n = std::min(size, Held());
  if (n == 0) return 0;
  std::memcpy(into, block_.get() + begin_, n);
  begin_ += n;
  taken_ += n;
  return n;
}

void TransmitBuffer::Start() {
  Clear();
  filling_.reserve(kLimit + kRoomReserve);
  writing_.reserve(kLimit + kRoomReserve);
}

void TransmitBuffer::Clear() {
  filling_.clear();
  writing_.clear();
}

std::span<char> TransmitBuffer::Room(std::size_t minimum) {
  const std::size_t wanted = minimum + (kLimit - std::min(filling_.size(), kLimit));
  return {filling_.make_room(wanted), wanted};
}

asio::const_buffer TransmitBuffer::StartWrite() {
  if (!writing_.empty() || filling_.empty()) return {};
  std::swap(filling_, writing_);
  return asio::buffer(writing_.data(), writing_.size());
}

}  // namespace tessiva::platform
