// The connector's race over the addresses of a name, against listeners on
// loopback: one that never answers (its queue of connections is full),
// one that refuses, one that accepts.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <asio.hpp>

#include "platform/connector.h"
#include "platform/socket_errors.h"

namespace tessiva::platform {
namespace {

using tcp = asio::ip::tcp;
using Step = Connector::Step;

tcp::endpoint V4(const char* text, std::uint16_t port) { return {asio::ip::make_address(text), port}; }
tcp::endpoint V6(const char* text, std::uint16_t port) { return {asio::ip::make_address(text), port}; }

TEST(InterleaveFamilies, TheFamiliesAlternateTheFirstOneLeadingAndEachKeepsItsOrder) {
  struct Case {
    std::vector<tcp::endpoint> in;
    std::vector<tcp::endpoint> out;
  };
  const Case cases[] = {
      {{V6("::1", 1), V6("::2", 1), V4("10.0.0.1", 1), V4("10.0.0.2", 1)},
       {V6("::1", 1), V4("10.0.0.1", 1), V6("::2", 1), V4("10.0.0.2", 1)}},
      {{V4("10.0.0.1", 1), V6("::1", 1), V6("::2", 1), V6("::3", 1)},
       {V4("10.0.0.1", 1), V6("::1", 1), V6("::2", 1), V6("::3", 1)}},
      {{V4("10.0.0.1", 1), V4("10.0.0.2", 1), V6("::1", 1)},
       {V4("10.0.0.1", 1), V6("::1", 1), V4("10.0.0.2", 1)}},
      {{V4("10.0.0.1", 1)}, {V4("10.0.0.1", 1)}},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(InterleaveFamilies(c.in), c.out);
}

TEST(CheckLocalAddress, OnlyAnAddressOfThisMachineServes) {
  EXPECT_EQ(CheckLocalAddress("127.0.0.1"), 0);
  EXPECT_EQ(CheckLocalAddress("192.0.2.1"), WSAEADDRNOTAVAIL);  // a documentation address, no one's
  EXPECT_EQ(CheckLocalAddress("localhost"), WSAEINVAL);         // a name is no address
  EXPECT_EQ(CheckLocalAddress(""), WSAEINVAL);
}

// Listeners on 127.0.0.1 that the race is run against.
struct Race {
  asio::io_context context;
  Connector connector{context};
  std::vector<std::pair<Step, tcp::endpoint>> steps;
  std::optional<std::error_code> result;
  tcp::socket won{context};
  asio::ip::address address;

  Race() {
    connector.SetWatch([this](Step step, const tcp::endpoint& endpoint) { steps.emplace_back(step, endpoint); });
  }

  void Run(std::vector<tcp::endpoint> endpoints) {
    connector.Connect(std::move(endpoints), [this](const std::error_code& ec, tcp::socket socket,
                                                   const asio::ip::address& from) {
      result = ec;
      won = std::move(socket);
      address = from;
    });
    // Bounded: a race that waits for the silent listener would take minutes.
    context.run_for(std::chrono::seconds(60));
    ASSERT_TRUE(result.has_value()) << "the race did not end";
  }
};

// A listener that takes no more connections: its queue holds one, which
// is taken by a filler, so that the kernel drops every later request
// unanswered and an attempt on it stays pending.
struct SilentListener {
  asio::io_context context;
  tcp::acceptor acceptor{context};
  tcp::socket filler{context};

  SilentListener() {
    acceptor.open(tcp::v4());
    acceptor.bind(V4("127.0.0.1", 0));
    acceptor.listen(0);
    filler.connect(acceptor.local_endpoint());
  }
  tcp::endpoint Endpoint() const { return acceptor.local_endpoint(); }
};

struct OpenListener {
  asio::io_context context;
  tcp::acceptor acceptor{context, V4("127.0.0.1", 0)};
  tcp::endpoint Endpoint() const { return acceptor.local_endpoint(); }
};

tcp::endpoint RefusingEndpoint() {
  asio::io_context context;
  tcp::acceptor acceptor(context, V4("127.0.0.1", 0));
  return acceptor.local_endpoint();  // closed when it goes: nothing listens there
}

TEST(Connector, WhileTheFirstAddressIsSilentTheNextOneIsTriedAndWinsAndTheSilentOneIsDropped) {
  SilentListener silent;
  OpenListener open;
  Race race;
  race.Run({silent.Endpoint(), open.Endpoint()});
  ASSERT_FALSE(*race.result) << race.result->message();
  EXPECT_TRUE(race.won.is_open());
  EXPECT_EQ(race.won.remote_endpoint(), open.Endpoint());
  // The second attempt started while the first was pending, and won while
  // the first had still not answered; it was closed then.
  const std::vector<std::pair<Step, tcp::endpoint>> expected = {
      {Step::kStarted, silent.Endpoint()},
      {Step::kStarted, open.Endpoint()},
      {Step::kDropped, silent.Endpoint()},
      {Step::kWon, open.Endpoint()},
  };
  EXPECT_EQ(race.steps, expected);
}

TEST(Connector, AFailureHandsOverToTheNextAddressAtOnce) {
  OpenListener open;
  Race race;
  // An attempt delay no run reaches: only the failure can start the second.
  race.connector.SetAttemptDelay(std::chrono::hours(1));
  const tcp::endpoint refusing = RefusingEndpoint();
  race.Run({refusing, open.Endpoint()});
  ASSERT_FALSE(*race.result) << race.result->message();
  const std::vector<std::pair<Step, tcp::endpoint>> expected = {
      {Step::kStarted, refusing},
      {Step::kFailed, refusing},
      {Step::kStarted, open.Endpoint()},
      {Step::kWon, open.Endpoint()},
  };
  EXPECT_EQ(race.steps, expected);
  EXPECT_EQ(race.address, open.Endpoint().address());
}

TEST(Connector, WhenEveryAddressFailsTheLastErrorIsTheResult) {
  Race race;
  race.Run({RefusingEndpoint(), RefusingEndpoint()});
  EXPECT_EQ(ToSocketError(*race.result), WSAECONNREFUSED);
  EXPECT_FALSE(race.won.is_open());
}

TEST(Connector, TheLocalAddressIsTheOneConnectedFromAndOnlyItsFamilyIsTried) {
  OpenListener open;
  Race race;
  race.connector.SetLocalAddress(asio::ip::make_address("127.0.0.1"));
  race.Run({V6("::1", open.Endpoint().port()), open.Endpoint()});
  ASSERT_FALSE(*race.result) << race.result->message();
  EXPECT_EQ(race.won.local_endpoint().address(), asio::ip::make_address("127.0.0.1"));
  ASSERT_EQ(race.steps.size(), 2u);  // the IPv6 address was never tried
  EXPECT_EQ(race.steps[0], std::make_pair(Step::kStarted, open.Endpoint()));

  Race other_family;
  other_family.connector.SetLocalAddress(asio::ip::make_address("127.0.0.1"));
  other_family.Run({V6("::1", open.Endpoint().port())});
  EXPECT_EQ(ToSocketError(*other_family.result), WSAEAFNOSUPPORT);
}

TEST(Connector, ACancelledRaceClosesItsAttemptsAndNeverReports) {
  SilentListener silent;
  Race race;
  bool reported = false;
  race.connector.Connect({silent.Endpoint()}, [&](const std::error_code&, tcp::socket, const asio::ip::address&) {
    reported = true;
  });
  race.context.poll();
  race.connector.CancelConnect();
  race.context.run_for(std::chrono::seconds(10));
  EXPECT_FALSE(reported);
  EXPECT_TRUE(race.context.stopped());  // nothing left pending
}

}  // namespace
}  // namespace tessiva::platform
