/*
 * Drives a TAsyncSocket against a peer on the loopback address and checks which notifications
 * come, in what order, how often and with which error code. The socket reports through a
 * MessageQueue that the test thread pumps, so handlers run while a test pumps; the lookup of a
 * literal address is the exception and completes inside the call. The fixture's handlers turn
 * notifications into strings in events and collect incoming bytes in received, and tests replace
 * single handlers where they need other behaviour. Connected tests begin with ConnectToPeer, which
 * leaves events empty. Where the peer has to read or write a lot, it does so on a second thread,
 * because the test thread must keep pumping.
 */
#include "platform/async_socket.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <winsock2.h>  // gethostname
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "local_peer.h"
#include "platform/socket_errors.h"
#include "support/pump.h"

namespace tessiva::platform {
namespace {

using testing::LocalPeer;
using tessiva::test::PumpFor;
using tessiva::test::PumpUntil;
using namespace std::chrono_literals;

// Records every notification as "name error", marked " (inside)" when it
// came from inside a call of the test into the socket.
class AsyncSocketTest : public ::testing::Test {
 protected:
  void SetUp() override { Hook(*socket); }

  // A socket made later in a test needs this call again, since SetUp hooks only the first one.
  // OnDataSent is left unset for the tests that want it. The data handler reads from the fixture's
  // own socket member, not from s.
  void Hook(TAsyncSocket& s) {
    s.OnDnsLookupDone = [this](std::uint16_t e) { Record("lookup", e); };
    s.OnSessionConnected = [this](std::uint16_t e) { Record("connected", e); };
    s.OnSessionClosed = [this](std::uint16_t e) { Record("closed", e); };
    s.OnDataAvailable = [this](std::uint16_t) { TakeAll(); };
  }

  void Record(const std::string& name, std::uint16_t error) {
    events.push_back(name + " " + std::to_string(error) + (inside_call ? " (inside)" : ""));
  }

  // Empties the socket: Receive is repeated until it returns zero or a negative value, so one
  // notification is enough for any amount of held data.
  void TakeAll() {
    char buffer[4096];
    int n;
    while ((n = socket->Receive(buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<std::size_t>(n));
  }

  template <typename F>
  void Call(F&& f) {
    inside_call = true;
    f();
    inside_call = false;
  }

  bool Has(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }
  bool Pump(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
    return PumpUntil(queue, done, timeout);
  }

  // Connect has to return while the attempt is still under way, which the wsConnecting check
  // proves. The peer accepts only after the socket has reported success; the listener's backlog
  // completes the connection before that. Clearing events lets tests compare the whole list
  // without "connected 0" in it.
  void ConnectToPeer() {
    socket->Addr = "127.0.0.1";
    socket->Port = peer.Port();
    Call([&] { socket->Connect(); });
    ASSERT_EQ(socket->State(), SocketState::wsConnecting);
    ASSERT_TRUE(Pump([&] { return Has("connected 0"); }));
    ASSERT_EQ(socket->State(), SocketState::wsConnected);
    ASSERT_TRUE(peer.Accept());
    events.clear();
  }

  // The order matters for destruction: members go in reverse, so the socket is gone before the
  // peer and the queue it was built on.
  MessageQueue queue;
  LocalPeer peer;
  std::unique_ptr<TAsyncSocket> socket = std::make_unique<TAsyncSocket>(queue);
  std::vector<std::string> events;
  std::string received;
  bool inside_call = false;
};

using Events = std::vector<std::string>;

TEST_F(AsyncSocketTest, LookupOfAnAddressCompletesInsideTheCall) {
  for (const std::string address : {"127.0.0.1", "::1"}) {
    events.clear();
    Call([&] { socket->DnsLookup(address); });
    EXPECT_EQ(events, Events{"lookup 0 (inside)"}) << address;
    EXPECT_EQ(socket->DnsResult(), address);
    EXPECT_EQ(socket->State(), SocketState::wsClosed);
  }
}

TEST_F(AsyncSocketTest, LookupOfANameCompletesLaterAndItsAddressConnects) {
  Call([&] { socket->DnsLookup("localhost"); });
  // Nothing has been pumped yet, so the answer for a name must not arrive from within DnsLookup,
  // unlike that for a literal address.
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(socket->State(), SocketState::wsDnsLookup);
  ASSERT_TRUE(Pump([&] { return !events.empty(); }));
  EXPECT_EQ(events, Events{"lookup 0"});
  EXPECT_EQ(socket->State(), SocketState::wsClosed);

  // The listener is on 127.0.0.1; where the name gives ::1 first, that
  // address is refused and the next one answers.
  socket->Addr = socket->DnsResult();
  socket->Port = peer.Port();
  socket->Connect();
  ASSERT_TRUE(Pump([&] { return events.size() == 2; }));
  EXPECT_EQ(events[1], "connected 0");
  EXPECT_EQ(socket->PeerAddress(), "127.0.0.1");  // the one that answered
}

TEST_F(AsyncSocketTest, LookupRaisesForAnEmptyNameOrABusySocket) {
  // A refused call leaves the socket idle: the lookup on the next line is accepted. The raised
  // exception is the whole report, and no notification is recorded for it.
  EXPECT_THROW(socket->DnsLookup(""), ESocketException);
  socket->DnsLookup("localhost");
  EXPECT_THROW(socket->DnsLookup("localhost"), ESocketException);
  EXPECT_TRUE(events.empty());
}

TEST_F(AsyncSocketTest, CancelledLookupCompletesOnceWithAnError) {
  Call([&] { socket->CancelDnsLookup(); });  // none pending: nothing happens
  socket->DnsLookup("localhost");
  Call([&] { socket->CancelDnsLookup(); });
  // The state changes at once, but the notification is only queued, so a caller never hears of its
  // own cancel from inside the call.
  EXPECT_EQ(socket->State(), SocketState::wsClosed);
  EXPECT_TRUE(events.empty());
  PumpFor(queue, 300ms);  // the resolver's own answer comes too, and is dropped
  EXPECT_EQ(events, Events{"lookup 10004"});
}

TEST_F(AsyncSocketTest, RefusedConnectionReports10061) {
  socket->Addr = "127.0.0.1";
  socket->Port = testing::UnusedPort();
  socket->Connect();
  ASSERT_TRUE(Pump([&] { return !events.empty(); }));
  // Pumping on after the first event gives a second, unwanted notification the chance to show up
  // before the list is compared.
  PumpFor(queue, 50ms);
  EXPECT_EQ(events, Events{"connected 10061"});  // no connection stood: no OnSessionClosed
  EXPECT_EQ(socket->State(), SocketState::wsClosed);
  EXPECT_EQ(TAsyncSocket::ErrorDesc(10061), "Connection refused");
}

TEST_F(AsyncSocketTest, ConnectThatCannotStartRaises) {
  struct Case {
    std::string addr, port, proto;
  };
  // Connect takes a literal address, so the unresolved name "mail.example" raises like an empty
  // one. Ports 0 and 65536 lie just outside the usable range 1 to 65535, and "tcp" is the protocol
  // that is accepted.
  const Case cases[] = {
      {"", "25", "tcp"},         {"mail.example", "25", "tcp"}, {"127.0.0.1", "", "tcp"},
      {"127.0.0.1", "0", "tcp"}, {"127.0.0.1", "65536", "tcp"}, {"127.0.0.1", "no-such-service", "tcp"},
      {"127.0.0.1", "25", "udp"},
  };
  for (const Case& c : cases) {
    socket->Addr = c.addr;
    socket->Port = c.port;
    socket->Proto = c.proto;
    EXPECT_THROW(socket->Connect(), ESocketException) << c.addr << " " << c.port << " " << c.proto;
    // The socket must still be closed after each refusal, as the next case reuses it.
    EXPECT_EQ(socket->State(), SocketState::wsClosed);
  }
  // A service name in any case gives its port; a second Connect meanwhile raises.
  socket->Addr = "127.0.0.1";
  socket->Proto = "TCP";
  socket->Port = "SMTP";
  EXPECT_NO_THROW(socket->Connect());
  EXPECT_THROW(socket->Connect(), ESocketException);
  // Whether anything listens on that port of the machine doesn't matter: the attempt is dropped
  // before the queue is pumped.
  socket->Abort();
}

TEST_F(AsyncSocketTest, DataArrivesAsThePeerSentItWhateverBitesTheReaderTakes) {
  ConnectToPeer();
  // More than the socket's receive buffer, and a reader that takes 7 bytes
  // at a time: it is called again while bytes are left.
  std::string sent;
  for (int i = 0; sent.size() < 100000; ++i) sent += "line " + std::to_string(i) + "\r\n";
  int notifications = 0;
  socket->OnDataAvailable = [&](std::uint16_t) {
    ++notifications;
    char bite[7];
    const int n = socket->Receive(bite, sizeof bite);
    if (n > 0) received.append(bite, static_cast<std::size_t>(n));
  };
  // The peer writes from its own thread because its write can block once the socket buffers are
  // full, and only pumping on this thread empties them.
  std::thread writer([&] { peer.Write(sent); });
  EXPECT_TRUE(Pump([&] { return received.size() >= sent.size(); }, 20s));
  writer.join();
  EXPECT_EQ(received, sent);
  // Each call takes at most 7 bytes, so 100000 bytes need at least 14285 calls. Fewer would mean
  // that bytes came in without a notification of their own.
  EXPECT_GE(notifications, static_cast<int>(sent.size() / 7));
}

TEST_F(AsyncSocketTest, ReaderThatTakesNothingIsCalledAgainOnlyForNewData) {
  ConnectToPeer();
  int notifications = 0;
  socket->OnDataAvailable = [&](std::uint16_t) { ++notifications; };
  peer.Write("220 ");
  ASSERT_TRUE(Pump([&] { return notifications == 1; }));
  // The 4 bytes stay held during this wait. A socket that kept notifying about untouched data
  // would spin the message loop and raise the count above 1.
  PumpFor(queue, 100ms);
  EXPECT_EQ(notifications, 1);
  socket->OnDataAvailable = [&](std::uint16_t) {
    ++notifications;
    TakeAll();
  };
  peer.Write("ready\r\n");
  ASSERT_TRUE(Pump([&] { return notifications == 2; }));
  EXPECT_EQ(received, "220 ready\r\n");  // joined with what was held
}

TEST_F(AsyncSocketTest, DataSentFollowsEverySendInOrderAndNeverReenters) {
  ConnectToPeer();
  const std::vector<std::string> lines = {"one", "two", "three", "four"};
  std::size_t next = 0;
  int depth = 0;
  int notifications = 0;
  bool bad_entry = false;
  // The line's text is only queued; SendStr adds the line end and sets the sending off, and its
  // result counts its own 2 bytes, not those queued before it.
  auto send_next = [&] {
    socket->PutDataInSendBuffer(lines[next].data(), lines[next].size());
    ++next;
    EXPECT_EQ(socket->SendStr("\r\n"), 2);
  };
  socket->OnDataSent = [&](std::uint16_t error) {
    EXPECT_EQ(error, 0);
    // A non-zero depth means the handler was entered again from its own SendStr; inside_call
    // catches a notification from within the first send.
    bad_entry |= depth != 0 || inside_call;
    ++depth;
    ++notifications;
    if (next < lines.size()) send_next();
    --depth;
  };
  Call(send_next);
  // Four lines give four notifications, one for each SendStr, although eight pieces were queued.
  ASSERT_TRUE(Pump([&] { return notifications == 4; }));
  PumpFor(queue, 50ms);
  EXPECT_EQ(notifications, 4);
  EXPECT_FALSE(bad_entry);
  // The 23 bytes are 5 + 5 + 7 + 6, the four lines with their ends.
  EXPECT_EQ(peer.Read(23, 2000), "one\r\ntwo\r\nthree\r\nfour\r\n");
}

TEST_F(AsyncSocketTest, SecretBytesAreWipedOnceWrittenOrDropped) {
  ConnectToPeer();
  const std::string secret = "AUTH PLAIN AHRpbQB0YW5zdGFhZnRhbnN0YWFm";
  socket->PutDataInSendBuffer("EHLO me\r\n", 9);
  socket->PutSecretInSendBuffer(secret.data(), secret.size());
  socket->SendStr("\r\n");
  EXPECT_TRUE(socket->TransmitBuffersHold(secret));  // queued
  ASSERT_TRUE(Pump([&] { return !socket->TransmitBuffersHold(secret); }));
  EXPECT_EQ(peer.Read(9 + secret.size() + 2, 2000), "EHLO me\r\n" + secret + "\r\n");
  // Other bytes stay as they were: the buffers keep their room.
  socket->SendStr("NOOP 1234567\r\n");
  // The count of 2 includes the first send: its three pieces, the secret among them, went out in a
  // single write.
  ASSERT_TRUE(Pump([&] { return socket->WriteCount() == 2; }));
  EXPECT_EQ(peer.Read(14, 2000), "NOOP 1234567\r\n");
  PumpFor(queue, 20ms);
  // This shows that sent bytes normally remain findable in the buffers. Without it, the secret's
  // disappearance above could just mean that a buffer was freed or emptied.
  EXPECT_TRUE(socket->TransmitBuffersHold("NOOP 1234567"));

  // Queued behind a write under way, then dropped with the connection.
  const std::string bulk(200'000, 'x');
  socket->SendStr(bulk);
  socket->PutSecretInSendBuffer(secret.data(), secret.size());
  socket->SendStr("\r\n");
  EXPECT_TRUE(socket->TransmitBuffersHold(secret));
  // Nothing is pumped between queueing and Abort, so the secret never goes out, and it must be
  // gone from the buffers when Abort returns, not at some later message.
  socket->Abort();
  EXPECT_FALSE(socket->TransmitBuffersHold(secret));
}

TEST_F(AsyncSocketTest, LoneCommandGoesOutInTheFirstPump) {
  ConnectToPeer();
  socket->SendStr("MAIL FROM:<a@example.org>\r\n");
  // One round of messages has to be enough. A delay that waited for more data to join the command
  // would leave the peer's read short.
  queue.ProcessMessages();
  EXPECT_EQ(peer.Read(27, 2000), "MAIL FROM:<a@example.org>\r\n");
}

TEST_F(AsyncSocketTest, SendingWithoutConnectionIsRefused) {
  const char data[] = "lost";
  // These bytes must be discarded, not kept for later: if they were held, the peer's first 6 bytes
  // after connecting would start with "lost".
  socket->PutDataInSendBuffer(data, 4);
  EXPECT_EQ(socket->SendStr("QUIT\r\n"), -1);
  ConnectToPeer();
  socket->SendStr("NOOP\r\n");
  queue.ProcessMessages();
  EXPECT_EQ(peer.Read(6, 2000), "NOOP\r\n");  // nothing of before the connection
}

TEST_F(AsyncSocketTest, LargeTransferArrivesIntactWithFarFewerWritesThanLines) {
  ConnectToPeer();
  constexpr int kLines = 8000;  // 8 MB in lines of 1000 bytes
  auto line = [](int i) {
    std::string text = std::to_string(i) + ":";
    text.resize(998, static_cast<char>('a' + i % 26));
    return text;
  };
  std::string at_peer;
  bool ended = false;
  // The flag is atomic because the pump polls it while the reader runs. The plain variables
  // at_peer and ended are looked at only after the join.
  std::atomic<bool> read_done{false};
  std::thread reader([&] {
    at_peer = peer.ReadToEnd(60000, &ended);
    read_done = true;
  });
  int sent = 0;
  auto send_next = [&] {
    const std::string text = line(sent++);
    socket->PutDataInSendBuffer(text.data(), text.size());
    socket->SendStr("\r\n");
  };
  // The transfer keeps itself going: each notification sends one more line, and the one after the
  // last line closes the socket.
  socket->OnDataSent = [&](std::uint16_t) {
    if (sent < kLines) {
      send_next();
    } else {
      socket->Close();
    }
  };
  send_next();
  const bool done = Pump([&] { return read_done.load(); }, 60s);
  // The join comes before the assertions, since a failed ASSERT returns from the test and
  // destroying a thread that is still joinable ends the program.
  reader.join();
  ASSERT_TRUE(done);
  ASSERT_TRUE(ended);
  // The peer has seen the end of the data but has not closed its own side, so the socket is still
  // waiting. "closed 0" may come only after peer.Close.
  EXPECT_EQ(socket->State(), SocketState::wsClosing);
  peer.Close();
  ASSERT_TRUE(Pump([&] { return Has("closed 0"); }));

  ASSERT_EQ(at_peer.size(), kLines * 1000u);
  for (int i = 0; i < kLines; ++i) {
    ASSERT_EQ(at_peer.compare(static_cast<std::size_t>(i) * 1000, 1000, line(i) + "\r\n"), 0) << "line " << i;
  }
  // The limit is 400 writes for 8000 lines, so on average more than 20 lines must share a write.
  EXPECT_LT(socket->WriteCount(), static_cast<std::size_t>(kLines / 20));
}

TEST_F(AsyncSocketTest, BytesWrittenInPlaceGoOutInOrderWithTheQueuedOnes) {
  EXPECT_TRUE(socket->SendRoom(10).empty());  // not connected: no room
  ConnectToPeer();
  // Pieces of 7 bytes written into the room, a text queued now and then
  // between them: the room always takes one piece, and one round fills the
  // transmit buffer, so that the writes stay large.
  constexpr int kRounds = 100;
  std::string sent;
  std::string at_peer;
  bool ended = false;
  std::atomic<bool> read_done{false};
  std::thread reader([&] {
    at_peer = peer.ReadToEnd(60000, &ended);
    read_done = true;
  });
  int round = 0;
  bool room_too_small = false;
  auto produce = [&] {
    // The room may be larger than asked for, and it is filled with as many whole pieces as fit: a
    // room of 100 bytes would take 14 pieces, 98 bytes.
    const std::span<char> room = socket->SendRoom(7);
    room_too_small |= room.size() < 7;
    const std::size_t pieces = room.size() / 7;
    for (std::size_t i = 0; i < pieces; ++i) {
      // The number runs from 1000000 to 1999999 and so has 7 digits each time. It counts the
      // position in the stream, which makes pieces out of order differ from what is expected.
      const std::string piece = std::to_string(1000000 + (sent.size() / 7) % 1000000);
      std::memcpy(room.data() + 7 * i, piece.data(), 7);
      sent += piece;
    }
    // Only the bytes actually filled are committed, and before SendStr, so that the round's text
    // follows its pieces.
    socket->CommitSendRoom(pieces * 7);
    const std::string text = "[" + std::to_string(round) + "]";
    sent += text;
    socket->SendStr(text);
  };
  // The first produce is called directly with round 0. The notifications then bring rounds 1 to
  // 99, and the hundredth closes the socket.
  socket->OnDataSent = [&](std::uint16_t) {
    if (++round < kRounds) {
      produce();
    } else {
      socket->Close();
    }
  };
  produce();
  const bool done = Pump([&] { return read_done.load(); }, 60s);
  reader.join();
  ASSERT_TRUE(done);
  EXPECT_TRUE(ended);
  EXPECT_FALSE(room_too_small);
  // An average of more than 64 KB per round shows that SendRoom offers a large space and not just
  // the 7 bytes asked for.
  EXPECT_GT(sent.size(), static_cast<std::size_t>(kRounds) * 64 * 1024);
  // Compared as a bool on purpose: a mismatch then prints two sizes instead of megabytes of text.
  EXPECT_TRUE(at_peer == sent) << at_peer.size() << " of " << sent.size() << " bytes";
  EXPECT_LE(socket->WriteCount(), static_cast<std::size_t>(kRounds) + 1);
}

TEST_F(AsyncSocketTest, GracefulCloseSendsWhatIsQueuedThenClosesOnce) {
  ConnectToPeer();
  socket->PutDataInSendBuffer("QUIT", 4);
  socket->SendStr("\r\n");
  Call([&] { socket->Close(); });
  EXPECT_EQ(socket->State(), SocketState::wsClosing);
  // The state is already wsClosing, so new bytes are refused with -1 while those queued earlier
  // still go out. The peer's text below confirms both.
  EXPECT_EQ(socket->SendStr("late\r\n"), -1);
  // The peer reads the end only once the queue has gone out.
  bool ended = false;
  std::string at_peer;
  std::atomic<bool> read_done{false};
  std::thread reader([&] {
    at_peer = peer.ReadToEnd(5000, &ended);
    read_done = true;
  });
  EXPECT_TRUE(Pump([&] { return read_done.load(); }));
  reader.join();
  EXPECT_TRUE(ended);
  EXPECT_EQ(at_peer, "QUIT\r\n");
  EXPECT_TRUE(events.empty());  // still waiting for the peer's end
  peer.Close();
  ASSERT_TRUE(Pump([&] { return !events.empty(); }));
  PumpFor(queue, 50ms);
  EXPECT_EQ(events, Events{"closed 0"});
  EXPECT_EQ(socket->State(), SocketState::wsClosed);
}

TEST_F(AsyncSocketTest, PeerCloseDeliversTheDataFirstThenClosesOnce) {
  struct Case {
    bool reset;
    std::string sent, closed;
  };
  // An orderly end reports 0. A reset reports 10054, and that case sends nothing, as a reset may
  // discard data not yet read.
  const Case cases[] = {{false, "221 bye\r\n", "closed 0"}, {true, "", "closed 10054"}};
  for (const Case& c : cases) {
    ConnectToPeer();
    received.clear();
    // Small bites: the rest of the data is still held when the end arrives.
    socket->OnDataAvailable = [&](std::uint16_t) {
      char bite[4];
      const int n = socket->Receive(bite, sizeof bite);
      if (n > 0) received.append(bite, static_cast<std::size_t>(n));
    };
    // What had been received by then is added to the event, so a close reported too early shows as
    // a shortened text. The 9 bytes of "221 bye" with its line end take three bites: 4, 4 and 1.
    socket->OnSessionClosed = [&](std::uint16_t e) { Record("closed", e); events.back() += " after " + received; };
    peer.Write(c.sent);
    peer.Close(c.reset);
    ASSERT_TRUE(Pump([&] { return !events.empty(); }));
    PumpFor(queue, 50ms);
    EXPECT_EQ(events, Events{c.closed + " after " + c.sent});
    EXPECT_EQ(socket->State(), SocketState::wsClosed);
    // The same socket is used for the next case, so the fixture's own handlers are put back.
    Hook(*socket);
  }
}

TEST_F(AsyncSocketTest, AbortClosesAtOnceAndReportsLater) {
  ConnectToPeer();
  socket->SendStr("dropped\r\n");
  Call([&] { socket->Abort(); });
  EXPECT_EQ(socket->State(), SocketState::wsClosed);
  EXPECT_TRUE(events.empty());
  bool ended = false;
  bool reset = false;
  // The queued line had no pump to carry it out, and the peer sees a reset rather than an orderly
  // end.
  EXPECT_EQ(peer.ReadToEnd(2000, &ended, &reset), "");
  EXPECT_TRUE(ended && reset);
  ASSERT_TRUE(Pump([&] { return !events.empty(); }));
  PumpFor(queue, 50ms);
  EXPECT_EQ(events, Events{"closed 10053"});

  // A connection attempt and a lookup under way end with their own notification.
  events.clear();
  socket->Port = testing::UnusedPort();
  socket->Connect();
  socket->Abort();
  socket->DnsLookup("localhost");
  socket->Abort();
  EXPECT_EQ(socket->State(), SocketState::wsClosed);
  PumpFor(queue, 300ms);
  // The attempt's notification was still on its way when the lookup
  // started: it belongs to the attempt before and is dropped.
  EXPECT_EQ(events, (Events{"lookup 10004"}));
  events.clear();
  socket->Connect();
  socket->Abort();
  PumpFor(queue, 300ms);
  // An attempt that never stood ends as "connected" with an error, while the established
  // connection above ended as "closed".
  EXPECT_EQ(events, (Events{"connected 10004"}));
}

TEST_F(AsyncSocketTest, DestroyingTheSocketWithWorkPendingCallsNothing) {
  auto fail = [](std::uint16_t) { ADD_FAILURE() << "notification after destruction"; };
  // Every notification is set to fail, so any message that still reaches a destroyed socket's
  // handlers is noticed.
  auto arm = [&](TAsyncSocket& s) {
    s.OnDnsLookupDone = s.OnSessionConnected = s.OnDataAvailable = s.OnDataSent = s.OnSessionClosed = fail;
  };
  // A lookup under way.
  socket->DnsLookup("localhost");
  arm(*socket);
  socket.reset();
  // A connection attempt under way.
  socket = std::make_unique<TAsyncSocket>(queue);
  socket->Addr = "127.0.0.1";
  socket->Port = peer.Port();
  socket->Connect();
  arm(*socket);
  socket.reset();
  // The system may complete the connection although the socket is gone. It is accepted and closed
  // here so that the next ConnectToPeer gets its own connection and not this leftover.
  ASSERT_TRUE(peer.Accept());
  peer.Close();
  // Received data, a data-sent notice, a write and a close notice queued.
  socket = std::make_unique<TAsyncSocket>(queue);
  Hook(*socket);
  ConnectToPeer();
  peer.Write("250 ok\r\n");
  PumpFor(queue, 50ms);
  socket->OnDataAvailable = nullptr;
  peer.Write("more\r\n");
  std::string big(100000, 'x');
  socket->SendStr(big);
  arm(*socket);
  socket->Abort();
  socket.reset();
  // This one wait serves all three stages: late answers and queued messages of each destroyed
  // socket are handled here and must find nobody to call.
  PumpFor(queue, 300ms);
}

TEST_F(AsyncSocketTest, SocketMayBeDestroyedInsideItsOwnNotifications) {
  ConnectToPeer();
  // The data is taken first because TakeAll uses the socket. The reset comes last, as it destroys
  // the object the handler belongs to.
  socket->OnDataAvailable = [&](std::uint16_t) {
    TakeAll();
    socket.reset();
  };
  peer.Write("bye\r\n");
  ASSERT_TRUE(Pump([&] { return socket == nullptr; }));

  socket = std::make_unique<TAsyncSocket>(queue);
  Hook(*socket);
  ConnectToPeer();
  socket->OnDataSent = [&](std::uint16_t) { socket.reset(); };
  socket->SendStr("x\r\n");
  ASSERT_TRUE(Pump([&] { return socket == nullptr; }));

  socket = std::make_unique<TAsyncSocket>(queue);
  Hook(*socket);
  socket->OnDnsLookupDone = [&](std::uint16_t) { socket.reset(); };
  socket->DnsLookup("127.0.0.1");
  // A literal address is answered inside the call, so the socket is destroyed while DnsLookup is
  // still running; it must not touch its members once the handler has returned.
  EXPECT_EQ(socket, nullptr);
  PumpFor(queue, 50ms);
}

TEST_F(AsyncSocketTest, OwnPumpRecordsQuitWithoutTerminatingTheApplication) {
  // The flag belongs to the whole program, so a value left by an earlier test has to be cleared
  // first.
  Application::ResetTerminated();
  queue.PostQuit();
  socket->ProcessMessages();
  EXPECT_TRUE(socket->QuitReceived());
  EXPECT_FALSE(Application::Terminated());
}

TEST(AsyncSocketHostName, IsTheMachinesName) {
  // The zeroed array and the size less one keep a terminator at the end even if gethostname cuts
  // the name without writing one.
  char expected[256] = {};
  ASSERT_EQ(gethostname(expected, sizeof expected - 1), 0);
  const std::string name = TAsyncSocket::LocalHostName();
  EXPECT_EQ(name, expected);
  EXPECT_FALSE(name.empty());
  EXPECT_LE(name.size(), 63u);
}

}  // namespace
}  // namespace tessiva::platform
