// TAsyncSocket's way to a connection: the host lookup, and the connection
// attempt over the addresses of the name. The attempt races the addresses
// (Happy Eyeballs): the families interleaved, the family the system lists
// first leading; a new attempt starts whenever the one before fails, or
// once it has been pending for the attempt delay; the first connection
// made wins and every other attempt is closed at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "platform/local_address.h"

namespace tessiva::platform {

// The time an attempt has before the next address is tried beside it.
inline constexpr std::chrono::milliseconds kAttemptDelay{250};

// The endpoints reordered so that the families alternate, the family of
// the first leading; within a family the order stays.
std::vector<asio::ip::tcp::endpoint> InterleaveFamilies(const std::vector<asio::ip::tcp::endpoint>& endpoints);

// The callbacks given must keep the connector alive (they hold its
// owner): the operations under way refer to it until they end.
class Connector {
 public:
  // An error number (socket_errors.h), 0 for success.
  using LookupDone = std::function<void(std::uint16_t error)>;
  // The connected socket (Nagle's algorithm off) and the address that
  // answered; or the error of the last attempt to fail.
  using Connected = std::function<void(const std::error_code& ec, asio::ip::tcp::socket socket,
                                       const asio::ip::address& address)>;
  // What the attempt does, for those who watch it (tests, logs).
  enum class Step { kStarted, kFailed, kWon, kDropped };
  using Watch = std::function<void(Step step, const asio::ip::tcp::endpoint& endpoint)>;

  explicit Connector(asio::io_context& context);
  ~Connector();

  // A dotted IPv4 (or IPv6) address is its own result, at once: true, and
  // `done` is not called. A name is looked up: false, and `done` follows
  // later unless the lookup is cancelled.
  bool Lookup(const std::string& host, LookupDone done);
  // A pending lookup's `done` is then never called.
  void CancelLookup();
  // The first address of the last lookup, as text.
  const std::string& Result() const { return result_; }

  // Where a connection to `address` goes: every address of the last lookup
  // when `address` is its result, else `address` itself, which must then be
  // one. Raises ESocketException for a bad address.
  std::vector<asio::ip::tcp::endpoint> Endpoints(const std::string& address, std::uint16_t port) const;

  // The local address connections are made from; none: the system's
  // choice. Only endpoints of its family are tried; with none of them the
  // attempt fails with WSAEAFNOSUPPORT.
  void SetLocalAddress(std::optional<asio::ip::address> address) { local_ = address; }
  void SetAttemptDelay(std::chrono::milliseconds delay) { delay_ = delay; }
  void SetWatch(Watch watch) { watch_ = std::move(watch); }

  // Races the endpoints, interleaved by family, until one answers.
  void Connect(std::vector<asio::ip::tcp::endpoint> endpoints, Connected done);
  // Ends an attempt under way; its `done` is never called.
  void CancelConnect();

  // A port number, or a service name as the system lists them (in lower
  // case), or one of the mail services it may lack. Raises ESocketException
  // for an empty, bad or unknown port.
  static std::uint16_t PortNumber(const std::string& port, asio::io_context& context);

 private:
  struct Attempt {
    std::size_t index;  // in endpoints_
    std::unique_ptr<asio::ip::tcp::socket> socket;
  };

  void StartNext();
  void AttemptDone(std::uint64_t race, std::size_t index, const std::error_code& ec);
  void ArmTimer();
  void CloseAttempts();
  void Notify(Step step, const asio::ip::tcp::endpoint& endpoint) {
    if (watch_) watch_(step, endpoint);
  }

  asio::io_context& context_;
  asio::ip::tcp::resolver resolver_;
  std::uint64_t lookup_id_ = 0;
  std::vector<asio::ip::address> addresses_;
  std::string result_;

  std::optional<asio::ip::address> local_;
  std::chrono::milliseconds delay_ = kAttemptDelay;
  Watch watch_;

  std::uint64_t race_id_ = 0;
  std::vector<asio::ip::tcp::endpoint> endpoints_;
  std::size_t next_ = 0;
  std::vector<Attempt> attempts_;  // the ones pending
  std::error_code last_error_;
  // Held by every operation under way too, and with it the owner they
  // refer to; dropped by the connector once the race is decided.
  std::shared_ptr<Connected> done_;
  asio::steady_timer timer_;
  std::uint64_t timer_id_ = 0;
};

}  // namespace tessiva::platform
