/*
 * Turns a host into a list of addresses and races TCP connections to them. Lookup fills the
 * address list, Endpoints pairs it with a port, and Connect starts one attempt after another: the
 * next begins when the delay runs out or as soon as an attempt fails, and the first to succeed
 * wins and closes the rest. Handlers already queued cannot be recalled, so lookups, races and
 * timer waits each carry a number, and a handler whose number is no longer current returns without
 * effect.
 */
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

// Alternates the two address families, keeping the order within each and starting with the family
// of the first endpoint. Three IPv6 endpoints A, B, C and one IPv4 endpoint X give A, X, B, C.
// Empty input yields an empty list, as front() is read only inside the loop.
std::vector<tcp::endpoint> InterleaveFamilies(const std::vector<tcp::endpoint>& endpoints) {
  std::vector<tcp::endpoint> leading;
  std::vector<tcp::endpoint> other;
  for (const tcp::endpoint& endpoint : endpoints) {
    (endpoint.address().is_v6() == endpoints.front().address().is_v6() ? leading : other).push_back(endpoint);
  }
  std::vector<tcp::endpoint> result;
  result.reserve(endpoints.size());
  for (std::size_t i = 0; i < leading.size() || i < other.size(); ++i) {
    if (i < leading.size()) result.push_back(leading[i]);
    if (i < other.size()) result.push_back(other[i]);
  }
  return result;
}

bool IsAddressText(const std::string& text) {
  std::error_code ec;
  asio::ip::make_address(text, ec);
  return !ec;
}

// Tries the address out by binding a temporary socket to it. Port 0 lets the system pick a free
// port, so a port in use does not spoil the answer.
int CheckLocalAddress(const std::string& text) {
  std::error_code ec;
  const asio::ip::address address = asio::ip::make_address(text, ec);
  if (ec) return WSAEINVAL;
  asio::io_context context;
  tcp::socket socket(context);
  socket.open(address.is_v6() ? tcp::v6() : tcp::v4(), ec);
  if (!ec) socket.bind(tcp::endpoint(address, 0), ec);
  return ToSocketError(ec);
}

Connector::Connector(asio::io_context& context) : context_(context), resolver_(context), timer_(context) {}

Connector::~Connector() { CancelConnect(); }

// True means the result stands already and `done` is not called; false means `done` reports later.
// The old addresses go first, so a failed lookup leaves none behind.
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
                            // Also reached when a newer lookup has taken over; `done` is then
                            // dropped uncalled.
                            if (id != lookup_id_) return;  // cancelled
                            std::uint16_t error = static_cast<std::uint16_t>(ToSocketError(ec));
                            if (!ec) {
                              for (const auto& entry : results) {
                                const asio::ip::address found = entry.endpoint().address();
                                // A resolver may list one address several times; a duplicate would
                                // cost the race a second attempt at the same place. The resolver's
                                // order is kept.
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

// The text of the last lookup's result stands for all the addresses found then; any other text
// must itself be an address and yields just one endpoint.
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
  CancelConnect();
  ++race_id_;
  endpoints_.clear();
  // A socket bound to a local address can only reach peers of the same family.
  for (const tcp::endpoint& endpoint : endpoints) {
    if (!local_ || local_->is_v6() == endpoint.address().is_v6()) endpoints_.push_back(endpoint);
  }
  endpoints_ = endpoints_.empty() ? endpoints_ : InterleaveFamilies(endpoints_);
  next_ = 0;
  // With no endpoint left, StartNext goes straight to its end and reports this error.
  last_error_ = endpoints_.empty() ? asio::error::address_family_not_supported : std::error_code();
  done_ = std::make_shared<Connected>(std::move(done));
  StartNext();
}

// The race number changes before the sockets close, so the aborted attempts' handlers find
// themselves outdated. A callback still in done_ is released without being called.
void Connector::CancelConnect() {
  ++race_id_;
  timer_.cancel();
  CloseAttempts();
  done_.reset();
}

void Connector::CloseAttempts() {
  for (Attempt& attempt : attempts_) {
    std::error_code ignored;  // the attempt is given up anyway
    attempt.socket->close(ignored);
  }
  attempts_.clear();
}

// Starts the next endpoint's attempt; with none left and none pending the
// race is lost.
void Connector::StartNext() {
  while (next_ < endpoints_.size()) {
    const std::size_t index = next_++;
    const tcp::endpoint& endpoint = endpoints_[index];
    auto socket = std::make_unique<tcp::socket>(context_);
    std::error_code ec;
    socket->open(endpoint.protocol(), ec);
    if (!ec && local_) socket->bind(tcp::endpoint(*local_, 0), ec);
    // Told before the error is looked at, so that a kFailed from open or bind also follows a
    // kStarted.
    Notify(Step::kStarted, endpoint);
    if (ec) {
      // Another address may still serve: the next one goes at once.
      last_error_ = ec;
      Notify(Step::kFailed, endpoint);
      continue;
    }
    // The attempt is known by its endpoint index, since positions in attempts_ shift as others are
    // erased. `keep` is never called; it holds the callback, and whatever that captured, until the
    // handler is gone.
    socket->async_connect(endpoint, [this, race = race_id_, index, keep = done_](const std::error_code& ec) {
      AttemptDone(race, index, ec);
    });
    attempts_.push_back({index, std::move(socket)});
    ArmTimer();
    return;
  }
  if (!attempts_.empty()) return;  // the ones pending may still answer
  timer_.cancel();
  ++race_id_;
  // Never from inside Connect: the caller is not ready for the end yet.
  asio::post(context_, [this, done = std::move(done_), ec = last_error_] {
    if (done) (*done)(ec, tcp::socket(context_), {});
  });
}

void Connector::ArmTimer() {
  if (next_ >= endpoints_.size()) return;
  timer_.expires_after(delay_);
  // A wait that has just expired can no longer be cancelled. If an attempt fails at that moment,
  // the next endpoint starts and arms wait 2; without the number, wait 1 would start yet another
  // at once.
  timer_.async_wait([this, race = race_id_, armed = ++timer_id_, keep = done_](const std::error_code& ec) {
    // Cancelled, or an attempt ended first and armed it again.
    if (ec || race != race_id_ || armed != timer_id_) return;
    StartNext();
  });
}

void Connector::AttemptDone(std::uint64_t race, std::size_t index, const std::error_code& ec) {
  if (race != race_id_) return;  // cancelled or decided meanwhile
  auto it = std::find_if(attempts_.begin(), attempts_.end(), [&](const Attempt& a) { return a.index == index; });
  if (it == attempts_.end()) return;
  const tcp::endpoint endpoint = endpoints_[index];
  if (ec) {
    std::error_code ignored;  // the attempt is given up anyway
    it->socket->close(ignored);
    // Must precede StartNext, which takes a non-empty attempts_ as a sign that an answer may still
    // come.
    attempts_.erase(it);
    last_error_ = ec;
    Notify(Step::kFailed, endpoint);
    // A failure hands over to the next address at once, without the delay.
    timer_.cancel();
    StartNext();
    return;
  }
  // Taken out of the list first, as CloseAttempts closes every socket left in it.
  std::unique_ptr<tcp::socket> winner = std::move(it->socket);
  attempts_.erase(it);
  ++race_id_;
  timer_.cancel();
  for (const Attempt& other : attempts_) Notify(Step::kDropped, endpoints_[other.index]);
  CloseAttempts();
  std::error_code ignored;  // with Nagle's algorithm on it is only slower
  winner->set_option(tcp::no_delay(true), ignored);
  Notify(Step::kWon, endpoint);
  // Moved to a local so that the running callback stays alive even if it starts or cancels a
  // connection here.
  std::shared_ptr<Connected> done = std::move(done_);
  if (done) (*done)({}, std::move(*winner), endpoint.address());
}

// Tries a number first, then the system's service list, then the built-in names, and raises when
// none fits. The system's entry wins over the built-in one. The lookup is synchronous.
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
