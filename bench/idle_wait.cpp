// The cost of waiting: SyncOpen on a server that accepts the connection and
// never answers, until the time limit ends the wait. What the process
// spends in CPU meanwhile is what waiting costs.
// Usage: idle_wait HOST PORT SECONDS
#include <cstdio>
#include <cstdlib>

#include "smtp/sync_smtp_cli.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s HOST PORT SECONDS\n", argv[0]);
    return 2;
  }
  tessiva::smtp::TSyncSmtpCli client;
  client.Host = argv[1];
  client.Port = argv[2];
  client.Timeout = std::atoi(argv[3]);
  client.SignOn = "idle.example";
  const bool opened = client.SyncOpen();
  std::printf("SyncOpen: %s, %s\n", opened ? "true" : "false", client.ErrorMessage().c_str());
  // A server that answered would spoil the measurement.
  return !opened && client.StatusCode() == 426 ? 0 : 1;
}
