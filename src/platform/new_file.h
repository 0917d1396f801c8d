// What ReplacingFile asks of the system, on POSIX and on Windows. Each
// function gives the system's reason when it fails.
#pragma once

#include <cstdio>
#include <string>

namespace tessiva::platform::system_files {

// Creates `path` for writing in binary; no file of that name may exist.
// nullptr when it cannot be made, and `exists` when a file of that name
// was in the way.
std::FILE* CreateNewFile(const std::string& path, bool& exists, std::string& reason);

// The bytes written so far (and flushed from the stream) on the disk.
bool SyncToDisk(std::FILE* file, std::string& reason);

// Renames `from` to `to`, replacing a file of that name in one step.
bool RenameReplacing(const std::string& from, const std::string& to, std::string& reason);

}  // namespace tessiva::platform::system_files
