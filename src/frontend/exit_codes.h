// The exit status of a run, following the codes mail tools use on Unix,
// so that a script can tell a sent message from a lost one.
#pragma once

namespace tessiva::frontend {

enum ExitCode : int {
  kExitOk = 0,           // the message was handed over, or a help screen shown
  kExitUncaught = 1,     // an error that nothing caught
  kExitUsage = 64,       // settings incomplete or invalid
  kExitNoInput = 66,     // a named script, body or attachment file is missing
  kExitNoHost = 68,      // the server's name cannot be resolved
  kExitUnavailable = 69, // the dial failed, or the server refused permanently
  kExitTempFail = 75,    // may pass: refused or lost connection, time-out, 4xx
  kExitNoPermission = 77, // the server refused the login (or its mechanism, or it without TLS)
  kExitInterrupted = 130, // Ctrl+C or a request to end: the send was given up (128 + SIGINT, as shells tell it)
};

}  // namespace tessiva::frontend
