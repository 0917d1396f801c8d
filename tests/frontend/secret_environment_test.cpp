// The password from the environment reaches the server and no one else: a
// dial-up client that the program starts does not inherit it.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/scripted_smtp_server.h"
#include "support/smtp_script.h"
#include "support/temp_dir.h"
#endif

namespace tessiva::test {
namespace {

#ifndef _WIN32
constexpr const char* kPassword = "aus-der-Umgebung-7";

// A stand-in for NetworkManager's client, first on PATH: logs its
// arguments and its whole environment, and says yes to everything.
std::map<std::string, std::string> StandInNmcli(const TempDir& dir) {
  const std::string log = (dir / "nmcli.log").string();
  dir.WriteFile("bin/nmcli", "#!/bin/sh\necho \"$*\" >> '" + log + "'\nenv >> '" + log +
                                 "'\ncase \"$*\" in\n  *\"connection show\"*) echo vpn ;;\nesac\nexit 0\n");
  std::filesystem::permissions(dir / "bin/nmcli", std::filesystem::perms::owner_all);
  return {{"PATH", (dir / "bin").string() + ":/usr/bin:/bin"}, {"LC_ALL", "C.UTF-8"}, {"TESSIVA_PASSWORD", kPassword}};
}

TEST(SecretEnvironment, TheDialUpClientNeverSeesThePasswordVariable) {
  struct Case {
    const char* name;
    std::vector<std::string> login;  // the login options, if any
    SmtpScript script;
  };
  // PLAIN's credentials: "\0ich\0" and the password, in base64.
  const Case cases[] = {
      {"read for the login, and removed",
       {"/LOGIN=ich", "/TLS=OFF", "/AUTH=PLAIN"},
       SmtpScript::Offering({"AUTH PLAIN"})
           .Answer("AUTH PLAIN AGljaABhdXMtZGVyLVVtZ2VidW5nLTc=", "235 2.7.0 ok")
           .Answer("MAIL FROM:<me@example.com>", "250 ok")
           .Answer("RCPT TO:<a@example.com>", "250 ok")
           .Answer("DATA", "354 go ahead")
           .ReceiveMessage()
           .Reply("250 accepted")
           .Answer("QUIT", "221 bye")
           .Close()},
      {"never read without a login", {}, SmtpScript::HappyPath()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    ScriptedSmtpServer server(c.script);
    ProgramRun run;
    run.args = {"/HOST=127.0.0.1:" + std::to_string(server.Port()), "/TO=a@example.com", "/REPLYTO=me@example.com",
                "/RASPROFILE=vpn"};
    run.args.insert(run.args.end(), c.login.begin(), c.login.end());
    run.working_dir = dir.Path();
    run.env = StandInNmcli(dir);
    const ProgramResult result = RunProgram(run);
    EXPECT_EQ(result.exit_code, 0) << result.Summary();
    ASSERT_TRUE(server.WaitForSessionEnd());
    EXPECT_EQ(server.ScriptErrors(), std::vector<std::string>{});
    EXPECT_EQ(server.Messages().size(), 1u);

    const std::string log = ReadFileBytes(dir / "nmcli.log");
    EXPECT_NE(log.find("connection up id vpn"), std::string::npos) << log;
    EXPECT_NE(log.find("connection down id vpn"), std::string::npos) << log;
    EXPECT_NE(log.find("\nLC_ALL=C.UTF-8\n"), std::string::npos) << log;  // the rest of the environment goes
    EXPECT_EQ(log.find("TESSIVA_PASSWORD"), std::string::npos) << log;
    EXPECT_EQ(log.find(kPassword), std::string::npos) << log;
    EXPECT_EQ(result.out.find(kPassword), std::string::npos) << result.out;
  }
}
#endif

}  // namespace
}  // namespace tessiva::test
