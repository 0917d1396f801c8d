// What OutputFile asks of the system, on POSIX and on Windows. Each
// function gives the system's reason when it fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tessiva::platform::system_files {

// What a name for OutputFile stands for.
struct Target {
  enum Kind {
    kNew,      // nothing yet: a file is made
    kRegular,  // a file, replaced whole
    kStream,   // a character device, a terminal, a FIFO or a pipe: written straight into
  };
  Kind kind = kNew;
  // The name to make or replace: for a symbolic link the name of the file
  // it points to, so that the link stays. For a stream the name as given.
  std::string path;
  // kRegular on POSIX: what the replaced file had, for the new one.
  std::uint32_t mode = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
};

// What `path` names now. False, with the reason, for what cannot be
// written to: a folder, a block device, a socket, a name the system
// refuses.
bool InspectTarget(const std::string& path, Target& target, std::string& reason);

// The longest file name (one path component, in bytes) the folder takes.
std::size_t NameLimit(const std::string& folder);

// Creates `path` for writing in binary; no file of that name may exist.
// nullptr when it cannot be made, and `exists` when a file of that name
// was in the way.
std::FILE* CreateNewFile(const std::string& path, bool& exists, std::string& reason);

// Gives the new file what `like` (a kRegular target) had: its mode, and
// its owner as far as the system lets this user give it (a file that
// cannot keep its owner keeps no set-user or set-group bit either).
bool TakeModeAndOwner(std::FILE* file, const Target& like, std::string& reason);

// Opens the stream `path` names for writing, without creating or
// truncating anything; nullptr when it cannot, or when it is no stream
// (any more).
std::FILE* OpenStream(const std::string& path, std::string& reason);

// The bytes written so far (and flushed from the stream) on the disk.
bool SyncToDisk(std::FILE* file, std::string& reason);

// Renames `from` to `to`, replacing a file of that name in one step.
bool RenameReplacing(const std::string& from, const std::string& to, std::string& reason);

}  // namespace tessiva::platform::system_files
