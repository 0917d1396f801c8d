#include "frontend/ext_dial_up.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialup/event_log.h"
#include "dialup/scripted_remote_access.h"

namespace tessiva::frontend {
namespace {

using dialup::TDialMode;
using dialup::testing::EventLog;
using dialup::testing::ScriptedRemoteAccess;

TEST(ExtDialUpTest, GivenCredentialsReplaceTheStoredOnes) {
  struct Row {
    std::string user_name;
    std::string password;
    std::string dialled_user_name;
    std::string dialled_password;
  };
  const Row rows[] = {
      {"", "", "stored-user", "stored-password"},
      {"alice", "", "alice", "stored-password"},
      {"", "s3cret", "stored-user", "s3cret"},
      {"alice", "s3cret", "alice", "s3cret"},
      {"a", std::string(256, 'p'), "a", std::string(256, 'p')},  // as long as the fields hold
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.user_name + "/" + row.password);
    ScriptedRemoteAccess service;
    service.entries["isp"] = {"stored-user", "stored-password"};
    TExtDialUp dialer;
    dialer.DialMode = TDialMode::dmSync;
    dialer.Entry = "isp";
    dialer.RasUserName = row.user_name;
    dialer.RasPassword = row.password;

    EXPECT_EQ(dialer.Dial(), 0);
    EXPECT_EQ(service.dialled_user_name, row.dialled_user_name);
    EXPECT_EQ(service.dialled_password, row.dialled_password);
  }
}

TEST(ExtDialUpTest, CredentialsTheRecordCannotHoldStopTheDialBeforeDialling) {
  const std::string too_long(257, 'x');
  for (const bool user_name_too_long : {true, false}) {
    ScriptedRemoteAccess service;
    service.entries["isp"] = {"stored-user", "stored-password"};
    TExtDialUp dialer;
    EventLog log;
    log.Attach(dialer);
    dialer.DialMode = TDialMode::dmSync;
    dialer.Entry = "isp";
    (user_name_too_long ? dialer.RasUserName : dialer.RasPassword) = too_long;

    EXPECT_EQ(dialer.Dial(), 691);
    EXPECT_EQ(service.calls, std::vector<std::string>{"GetEntryDialParams isp"});
    EXPECT_EQ(log.events, std::vector<std::string>{"Error 691 The user name or password is not valid."});
  }
}

}  // namespace
}  // namespace tessiva::frontend
