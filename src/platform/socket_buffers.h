// The buffers of TAsyncSocket's connection: one block for what is received
// and not yet taken, and the coalescing transmit buffer, whose bytes that
// carry a secret are wiped once they are written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include <asio/buffer.hpp>

namespace tessiva::platform {

// Bytes gathered for one write. Appending is a copy and nothing else: no
// bytes are initialised first, and the room, once grown, stays. Bytes that
// carry a secret are overwritten whenever the buffer lets them go.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ~ByteBuffer() { clear(); }

  const char* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear();
  void reserve(std::size_t room);

  // Anywhere in the room, also past the bytes held now.
  bool holds(std::string_view bytes) const;

  void append(const void* data, std::size_t size, bool secret = false);

  // Room for at least `size` more bytes behind the held ones; commit(n)
  // keeps the first n written there.
  char* make_room(std::size_t size);
  void commit(std::size_t size) { size_ += std::min(size, room_ - size_); }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
  std::size_t room_ = 0;
  bool holds_secret_ = false;
};

// Received bytes in one block, taken from the front; a read fills the room
// behind them.
class ReceiveBuffer {
 public:
  static constexpr std::size_t kSize = 64 * 1024;

  // Empty, for a new connection; the block, once there, stays.
  void Start();
  void Clear() { begin_ = end_ = 0; }

  std::size_t Held() const { return end_ - begin_; }
  // Every byte ever taken, so that a reader's progress shows.
  std::uint64_t Taken() const { return taken_; }

  // Room for the next read; empty when the block is full. Held bytes move
  // to the front first when little room is left behind them.
  asio::mutable_buffer Room();
  void Added(std::size_t count) { end_ += count; }
  // Up to `size` held bytes into `into`; the count.
  std::size_t Take(void* into, std::size_t size);

 private:
  std::unique_ptr<char[]> block_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::uint64_t taken_ = 0;
};

// Bytes queued for sending, gathered into large writes: one buffer fills
// while the other is on its way.
class TransmitBuffer {
 public:
  // Data counts as handed to the network while no more than this waits;
  // one more buffer of this size may be on its way.
  static constexpr std::size_t kLimit = 64 * 1024;

  // Empty, with the room of both buffers, for a new connection.
  void Start();
  // Drops everything, wiping secrets.
  void Clear();

  bool HasRoom() const { return filling_.size() <= kLimit; }
  bool Full() const { return filling_.size() >= kLimit; }
  bool Queued() const { return !filling_.empty(); }
  bool Writing() const { return !writing_.empty(); }
  std::size_t QueuedSize() const { return filling_.size(); }

  void Append(const void* data, std::size_t size, bool secret) { filling_.append(data, size, secret); }
  // At least `minimum` bytes, and as many more as fill the buffer to its
  // limit; Commit keeps the first `count` written there.
  std::span<char> Room(std::size_t minimum);
  void Commit(std::size_t count) { filling_.commit(count); }

  // What was queued goes on its way: the bytes to write, empty when a write
  // is under way already or nothing is queued.
  asio::const_buffer StartWrite();
  // The write has ended: its bytes are let go (and wiped).
  void Written() { writing_.clear(); }

  // Whether the bytes stand anywhere in the buffers' room.
  bool Holds(std::string_view bytes) const { return filling_.holds(bytes) || writing_.holds(bytes); }

 private:
  ByteBuffer filling_;  // queued, not yet written
  ByteBuffer writing_;  // on its way; empty when no write is under way
};

}  // namespace tessiva::platform
