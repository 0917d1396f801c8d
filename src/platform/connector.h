// TAsyncSocket's way to a connection: the host lookup, and the connection
// attempt that tries the addresses of the name one after the other.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

namespace tessiva::platform {

// The callbacks given must keep the connector alive (they hold its
// owner): the operations under way refer to it until they end.
class Connector {
 public:
  // An error number (socket_errors.h), 0 for success.
  using LookupDone = std::function<void(std::uint16_t error)>;
  // The connected socket (Nagle's algorithm off) and the address that
  // answered; or the error of the last address tried.
  using Connected = std::function<void(const std::error_code& ec, asio::ip::tcp::socket socket,
                                       const asio::ip::address& address)>;

  explicit Connector(asio::io_context& context);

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
  // Tries the endpoints in order until one answers.
  void Connect(std::vector<asio::ip::tcp::endpoint> endpoints, Connected done);
  // Ends an attempt under way; its `done` is never called.
  void CancelConnect();

  // A port number, or a service name as the system lists them (in lower
  // case), or one of the mail services it may lack. Raises ESocketException
  // for an empty, bad or unknown port.
  static std::uint16_t PortNumber(const std::string& port, asio::io_context& context);

 private:
  void TryEndpoint(Connected done);
  void EndpointDone(std::uint64_t attempt, const std::error_code& ec, Connected done);

  asio::io_context& context_;
  asio::ip::tcp::resolver resolver_;
  std::uint64_t lookup_id_ = 0;
  std::vector<asio::ip::address> addresses_;
  std::string result_;

  std::uint64_t attempt_id_ = 0;
  std::vector<asio::ip::tcp::endpoint> endpoints_;
  std::size_t next_ = 0;
  asio::ip::tcp::socket socket_;
};

}  // namespace tessiva::platform
