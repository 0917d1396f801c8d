// The token store: content replaced whole, kept for its owner alone, and
// one run at a time under the lock.
#include "platform/token_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "support/temp_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tessiva::platform {
namespace {

using test::TempDir;

// Read gives either a failure or an optional content. A failure is recorded as a non-fatal test
// failure and comes back as nullopt, so an "expect nothing" check on this helper still fails the
// test when the read itself went wrong.
std::optional<SecretString> Content(const TokenStore& store) {
  auto content = store.Read();
  if (const auto* failure = std::get_if<TokenStoreFailure>(&content)) {
    ADD_FAILURE() << failure->text;
    return std::nullopt;
  }
  return std::get<std::optional<SecretString>>(content);
}

TEST(TokenStoreTest, NothingYetThenTheLastContentWritten) {
  TempDir dir;
  // Two folder levels are missing here, and Prepare has to make both. The mode checks below cover
  // the parent "state" as well as the store's own folder.
  const TokenStore store(dir / "state" / "tessiva", "microsoft_ich@example.com");
  ASSERT_EQ(store.Prepare(), std::nullopt);
  EXPECT_EQ(Content(store), std::nullopt);
  ASSERT_EQ(store.Write("{\"first\":1}"), std::nullopt);
  ASSERT_EQ(store.Write("{\"second\":2}"), std::nullopt);
  EXPECT_EQ(Content(store)->View(), "{\"second\":2}");
  // Nothing beside it but the file (and, once locked, its lock).
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "state" / "tessiva")) {
    names.push_back(entry.path().filename().string());
  }
  // The comparison is with the full list of names, so a temporary file left behind by either Write
  // fails it. No lock has been taken in this test, hence no lock file.
  EXPECT_EQ(names, std::vector<std::string>{store.File().filename().string()});
#ifndef _WIN32
  struct stat info {};
  ASSERT_EQ(stat(store.File().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir / "state" / "tessiva").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((dir / "state").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
#else
  // DPAPI: the file holds no byte of the content as it was.
  const std::string raw = test::ReadFileBytes(store.File());
  EXPECT_EQ(raw.find("second"), std::string::npos);
#endif
}

#ifndef _WIN32
TEST(TokenStoreTest, AFileOrFolderOthersMayReadIsRefused) {
  struct Case {
    const char* name;
    mode_t folder;
    mode_t file;
  };
  // Each case loosens one thing and leaves the other as the store made it: 0640 adds group read to
  // the file while the folder stays 0700, and 0750 opens the folder while the file stays 0600.
  const Case cases[] = {{"file readable by the group", 0700, 0640},
                        {"file readable by all", 0700, 0604},
                        {"file writable by the group", 0700, 0620},
                        {"folder open to the group", 0750, 0600},
                        {"folder open to all", 0755, 0600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const TokenStore store(dir / "tessiva", "google_ich@example.com");
    ASSERT_EQ(store.Prepare(), std::nullopt);
    ASSERT_EQ(store.Write("{}"), std::nullopt);
    ASSERT_EQ(chmod(store.File().c_str(), c.file), 0);
    ASSERT_EQ(chmod((dir / "tessiva").c_str(), c.folder), 0);
    // Either call may be the one that refuses, so Read runs even after Prepare has failed, and the
    // failure is taken from Prepare first, otherwise from Read.
    const std::optional<TokenStoreFailure> prepared = store.Prepare();
    auto content = store.Read();
    const TokenStoreFailure* failure = prepared ? &*prepared : std::get_if<TokenStoreFailure>(&content);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->kind, TokenStoreFailureKind::kUnsafe);
    EXPECT_NE(failure->text.find(dir.Path().string()), std::string::npos) << failure->text;
  }
}

TEST(TokenStoreTest, AFileAnotherUserOwnsIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user takes root";
  TempDir dir;
  const TokenStore store(dir / "tessiva", "google_ich@example.com");
  ASSERT_EQ(store.Prepare(), std::nullopt);
  ASSERT_EQ(store.Write("{}"), std::nullopt);
  // The test runs as user 0 here, so this id is certain to differ from the process's own.
  ASSERT_EQ(chown(store.File().c_str(), 65534, 65534), 0);
  auto content = store.Read();
  ASSERT_TRUE(std::holds_alternative<TokenStoreFailure>(content));
  EXPECT_EQ(std::get<TokenStoreFailure>(content).kind, TokenStoreFailureKind::kUnsafe);
  EXPECT_NE(std::get<TokenStoreFailure>(content).text.find("another user"), std::string::npos);
}

TEST(TokenStoreTest, ALinkInPlaceOfTheFileIsRefused) {
  TempDir dir;
  const TokenStore store(dir / "tessiva", "google_ich@example.com");
  ASSERT_EQ(store.Prepare(), std::nullopt);
  dir.WriteFile("elsewhere", "{}");
  // The link points at an existing file with plausible content, so the refusal can't come from a
  // missing target.
  std::filesystem::create_symlink(dir / "elsewhere", store.File());
  auto content = store.Read();
  ASSERT_TRUE(std::holds_alternative<TokenStoreFailure>(content));
  EXPECT_EQ(std::get<TokenStoreFailure>(content).kind, TokenStoreFailureKind::kUnsafe);
}

TEST(TokenStoreTest, TheFolderFromXdgStateHomeOrHome) {
  const char* saved_state = std::getenv("XDG_STATE_HOME");
  // The value is copied before the first setenv, which may invalidate the pointer getenv returned.
  // Afterwards saved_state is only tested for null, to tell an unset variable from an empty one
  // when restoring.
  const std::string state = saved_state ? saved_state : "";
  setenv("XDG_STATE_HOME", "/srv/state", 1);
  EXPECT_EQ(std::get<std::filesystem::path>(TokenStore::DefaultFolder()), "/srv/state/tessiva");
  // A relative path doesn't count as a setting: the result is the same as with the variable unset,
  // the folder under HOME.
  setenv("XDG_STATE_HOME", "relative/ignored", 1);
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  if (!home.empty()) {
    EXPECT_EQ(std::get<std::filesystem::path>(TokenStore::DefaultFolder()),
              std::filesystem::path(home) / ".local/state/tessiva");
  }
  if (saved_state) {
    setenv("XDG_STATE_HOME", state.c_str(), 1);
  } else {
    unsetenv("XDG_STATE_HOME");
  }
}
#endif

TEST(TokenStoreTest, TheLockIsHeldByOneAtATime) {
  TempDir dir;
  const TokenStore first(dir / "tessiva", "account");
  const TokenStore second(dir / "tessiva", "account");  // another run's view of it
  ASSERT_EQ(first.Prepare(), std::nullopt);
  auto held = first.Lock();
  ASSERT_TRUE(std::holds_alternative<TokenStoreLock>(held));
  std::atomic<bool> taken = false;
  // Lock waits here until the main thread lets go. An ASSERT inside the lambda leaves only the
  // lambda, so a failed lock shows up again below as taken still being false.
  std::thread other([&] {
    auto lock = second.Lock();
    ASSERT_TRUE(std::holds_alternative<TokenStoreLock>(lock));
    // What the holder wrote is there when the lock comes.
    EXPECT_EQ(Content(second)->View(), "written under the lock");
    taken = true;
  });
  // No timing is asserted: the writer finishes before it lets go, and the
  // other thread reads only after.
  EXPECT_EQ(first.Write("written under the lock"), std::nullopt);
  EXPECT_FALSE(taken);
  // Assigning an empty lock destroys the held one and so releases it. This must come before the
  // join, or both threads would wait for each other.
  held = TokenStoreLock();
  other.join();
  EXPECT_TRUE(taken);
}

}  // namespace
}  // namespace tessiva::platform
