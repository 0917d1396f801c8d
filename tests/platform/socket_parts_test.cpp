// The parts of TAsyncSocket on their own: the buffers and the TLS
// upgrade's decisions. The socket's tests cover them joined.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <asio/error.hpp>

#include "platform/socket_buffers.h"
#include "platform/socket_errors.h"
#include "platform/tls_upgrade.h"

namespace tessiva::platform {
namespace {

TEST(TransmitBuffer, AWriteThatCarriedASecretIsWipedOnceWrittenAndAPlainOneIsLeftAsItWas) {
  TransmitBuffer tx;
  tx.Start();
  tx.Append("MAIL FROM:<a@example.org>\r\n", 27, false);
  tx.Append("AUTH PLAIN c2VjcmV0\r\n", 21, true);
  EXPECT_TRUE(tx.Holds("c2VjcmV0"));
  // Everything queued goes out as one write, 27 + 21 = 48 bytes, and so one secret part marks the
  // whole of it for wiping.
  const asio::const_buffer bytes = tx.StartWrite();
  EXPECT_EQ(bytes.size(), 48u);
  EXPECT_TRUE(tx.Writing());
  EXPECT_FALSE(tx.Queued());
  EXPECT_EQ(tx.StartWrite().size(), 0u);  // one write at a time
  // Appended while a write is under way, this belongs to the next one: the bytes being written
  // must stay where they are until Written.
  tx.Append("QUIT\r\n", 6, false);
  tx.Written();
  EXPECT_FALSE(tx.Holds("c2VjcmV0"));
  EXPECT_FALSE(tx.Holds("MAIL FROM"));  // the whole write that carried it
  EXPECT_EQ(tx.StartWrite().size(), 6u);
  tx.Written();
  EXPECT_TRUE(tx.Holds("QUIT"));  // plain bytes are only let go
}

TEST(TransmitBuffer, ARoomFillsTheBufferToItsLimitAndCommitKeepsWhatWasWritten) {
  TransmitBuffer tx;
  tx.Start();
  // Room(n) offers n bytes beyond what is left up to the limit, so a single piece of n bytes fits
  // even when the buffer is just full. With 10 bytes held it is kLimit + 90, and at the limit
  // exactly 100.
  std::span<char> room = tx.Room(100);
  EXPECT_EQ(room.size(), 100 + TransmitBuffer::kLimit);
  std::memcpy(room.data(), "0123456789", 10);
  tx.Commit(10);
  EXPECT_EQ(tx.Room(100).size(), 100 + TransmitBuffer::kLimit - 10);
  tx.Commit(TransmitBuffer::kLimit - 10);
  EXPECT_TRUE(tx.Full());
  EXPECT_TRUE(tx.HasRoom());  // at the limit, not beyond it
  EXPECT_EQ(tx.Room(100).size(), 100u);
  // One byte past the limit ends the room, but what was committed is kept and written whole.
  tx.Commit(1);
  EXPECT_FALSE(tx.HasRoom());
  const asio::const_buffer bytes = tx.StartWrite();
  ASSERT_EQ(bytes.size(), TransmitBuffer::kLimit + 1);
  EXPECT_EQ(std::string(static_cast<const char*>(bytes.data()), 10), "0123456789");
}

TEST(ReceiveBuffer, HeldBytesMoveToTheFrontWhenLittleRoomIsLeftBehindThem) {
  ReceiveBuffer rx;
  rx.Start();
  asio::mutable_buffer room = rx.Room();
  ASSERT_EQ(room.size(), ReceiveBuffer::kSize);
  std::memset(room.data(), 'a', ReceiveBuffer::kSize);
  // Marks the first of the last three bytes, so that the move to the front can be seen to keep the
  // right ones in order.
  static_cast<char*>(room.data())[ReceiveBuffer::kSize - 3] = 'x';
  rx.Added(ReceiveBuffer::kSize);
  EXPECT_EQ(rx.Room().size(), 0u);  // full
  char taken[ReceiveBuffer::kSize];
  EXPECT_EQ(rx.Take(taken, ReceiveBuffer::kSize - 3), ReceiveBuffer::kSize - 3);
  // Asking for room does the moving, so a buffer got from an earlier call must not be used after
  // this one.
  EXPECT_EQ(rx.Room().size(), ReceiveBuffer::kSize - 3);  // the three bytes left went to the front
  EXPECT_EQ(rx.Held(), 3u);
  EXPECT_EQ(rx.Take(taken, 10), 3u);
  EXPECT_EQ(std::string(taken, 3), "xaa");
  // The count runs on over all takes: kSize - 3 and then 3. It is what was handed out, not the 10
  // asked for.
  EXPECT_EQ(rx.Taken(), ReceiveBuffer::kSize);
  EXPECT_EQ(rx.Room().size(), ReceiveBuffer::kSize);
}

TEST(TlsUpgrade, FailsBeforeItBeginsOnWhatTheConnectionHolds) {
  struct Case {
    std::size_t held;
    bool ended;
    std::string ca_file;
    std::uint16_t error;
  };
  // Bytes already held came unencrypted and must not pass for part of the TLS session, so a single
  // one is enough to fail. The last row has all three faults and shows that this one is reported.
  const Case cases[] = {
      {0, false, "", 0},
      {1, false, "", TLS_E_PLAINTEXT},
      {0, true, "", WSAECONNRESET},
      {0, false, "/nonexistent/ca.pem", TLS_E_CAFILE_MISSING},
      {5, true, "/nonexistent/ca.pem", TLS_E_PLAINTEXT},  // the bytes come first
  };
  for (const Case& c : cases) {
    TlsUpgrade upgrade;
    TlsSettings settings;
    settings.ServerName = "localhost";
    settings.CaFile = c.ca_file;
    const TlsUpgrade::Failure failure = upgrade.Begin(settings, c.held, c.ended);
    EXPECT_EQ(failure.error, c.error) << c.held << " " << c.ended << " " << c.ca_file;
    EXPECT_EQ(failure.reason.empty(), c.error == 0);
    EXPECT_TRUE(upgrade.Running());  // a failure still ends it through the socket
  }
}

TEST(TlsUpgrade, WaitsForTheWritesThenStopsTheReadOnceThenHandsOver) {
  TlsUpgrade upgrade;
  // A Failure counts as true only when it carries an error.
  ASSERT_FALSE(upgrade.Begin(TlsSettings{}, 0, false));
  // The arguments tell whether a write and a read are still under way. The handshake needs the
  // connection to itself, so both must have ended; the writes are waited for, the read is
  // cancelled.
  EXPECT_EQ(upgrade.Continue(true, true), TlsUpgrade::Next::kWait);
  EXPECT_EQ(upgrade.Continue(false, true), TlsUpgrade::Next::kCancelRead);
  EXPECT_EQ(upgrade.Continue(false, true), TlsUpgrade::Next::kWait);  // cancelled already
  EXPECT_EQ(upgrade.Continue(false, false), TlsUpgrade::Next::kHandshake);

  // The cancelled read ends with this error and no bytes, which is the wanted end and no failure.
  // If it brought bytes before the cancel took hold, as in the next line, they are plain text and
  // the upgrade fails.
  EXPECT_FALSE(upgrade.PlainReadEnded(asio::error::operation_aborted, 0));
  EXPECT_EQ(upgrade.PlainReadEnded({}, 4).error, TLS_E_PLAINTEXT);
  // An orderly end by the peer is still a failure here, as no handshake can follow, and is
  // reported as a reset.
  EXPECT_EQ(upgrade.PlainReadEnded(asio::error::eof, 0).error, WSAECONNRESET);
  EXPECT_EQ(upgrade.PlainReadEnded(asio::error::connection_aborted, 0).error, WSAECONNABORTED);
}

}  // namespace
}  // namespace tessiva::platform
