#include "platform/connector.h"

#include <algorithm>
#include <utility>

#include <asio.hpp>

#include "platform/ascii.h"
#include "platform/async_socket.h"
#include "platform/port_text.h"
#include "platform/socket_errors.h"

namespace tessiva::platform {

using tcp = asio::ip::tcp;

Connector::Connector(asio::io_context& context) : context_(context), resolver_(context), socket_(context) {}

bool Connector::Lookup(const std::string& host, LookupDone done) {
  addresses_.clear();
  result_.clear();
  std::error_code not_numeric;
  const asio::ip::address address = asio::ip::make_address(host, not_numeric);
  if (!not_numeric) {
    addresses_.push_back(address);
    result_ = address.to_string();
    return true;
  }
  // No filter on configured addresses: a loopback name keeps both families.
  resolver_.async_resolve(host, "", tcp::resolver::flags(),
                          [this, id = ++lookup_id_, done = std::move(done)](const std::error_code& ec,
                                                                            const tcp::resolver::results_type& results) {
                            if (id != lookup_id_) return;  // cancelled
                            std::uint16_t error = static_cast<std::uint16_t>(ToSocketError(ec));
                            if (!ec) {
                              for (const auto& entry : results) {
                                const asio::ip::address found = entry.endpoint().address();
                                if (std::find(addresses_.begin(), addresses_.end(), found) == addresses_.end()) {
                                  addresses_.push_back(found);
                                }
                              }
                              if (addresses_.empty()) {
                                error = WSANO_DATA;
                              } else {
                                result_ = addresses_.front().to_string();
                              }
                            }
                            done(error);
                          });
  return false;
}

void Connector::CancelLookup() {
  ++lookup_id_;
  resolver_.cancel();
}

std::vector<tcp::endpoint> Connector::Endpoints(const std::string& address, std::uint16_t port) const {
  std::vector<tcp::endpoint> endpoints;
  if (!addresses_.empty() && address == result_) {
    for (const asio::ip::address& each : addresses_) endpoints.emplace_back(each, port);
    return endpoints;
  }
  std::error_code ec;
  const asio::ip::address parsed = asio::ip::make_address(address, ec);
  if (ec) throw ESocketException("Invalid address \"" + address + "\"");
  endpoints.emplace_back(parsed, port);
  return endpoints;
}

void Connector::Connect(std::vector<tcp::endpoint> endpoints, Connected done) {
  ++attempt_id_;
  endpoints_ = std::move(endpoints);
  next_ = 0;
  TryEndpoint(std::move(done));
}

void Connector::CancelConnect() {
  ++attempt_id_;
  std::error_code ignored;  // the attempt is given up anyway
  socket_.close(ignored);
}

void Connector::TryEndpoint(Connected done) {
  const tcp::endpoint& endpoint = endpoints_[next_];
  std::error_code ec;
  socket_.open(endpoint.protocol(), ec);
  if (ec) {
    asio::post(context_, [this, id = attempt_id_, ec, done = std::move(done)]() mutable {
      EndpointDone(id, ec, std::move(done));
    });
    return;
  }
  socket_.async_connect(endpoint, [this, id = attempt_id_, done = std::move(done)](const std::error_code& ec) mutable {
    EndpointDone(id, ec, std::move(done));
  });
}

void Connector::EndpointDone(std::uint64_t attempt, const std::error_code& ec, Connected done) {
  if (attempt != attempt_id_) return;  // cancelled meanwhile
  if (ec) {
    std::error_code ignored;  // the attempt is given up anyway
    socket_.close(ignored);
    if (++next_ < endpoints_.size()) {
      TryEndpoint(std::move(done));
      return;
    }
    done(ec, tcp::socket(context_), {});
    return;
  }
  std::error_code ignored;  // with Nagle's algorithm on it is only slower
  socket_.set_option(tcp::no_delay(true), ignored);
  const asio::ip::address address = endpoints_[next_].address();
  done({}, std::move(socket_), address);
}

std::uint16_t Connector::PortNumber(const std::string& port, asio::io_context& context) {
  if (port.empty()) throw ESocketException("No port given");
  const PortText parsed = ParsePortText(port);
  if (!parsed.valid) throw ESocketException("Invalid port \"" + port + "\"");
  if (parsed.number != 0) return parsed.number;
  // Service names are looked up as the system lists them, in lower case.
  const std::string name = LowerAscii(port);
  tcp::resolver resolver(context);
  std::error_code ec;
  const auto results = resolver.resolve("", name, tcp::resolver::passive, ec);
  if (!ec && !results.empty()) return results.begin()->endpoint().port();
  if (const std::uint16_t known = KnownServicePort(name)) return known;
  throw ESocketException("Unknown service \"" + port + "\"");
}

}  // namespace tessiva::platform
