// Tick count and sleep. GetTickCount is 32-bit milliseconds that wrap; the
// tick source can be replaced in tests to cross 2^31 and 2^32 at will.
#pragma once

#include <cstdint>
#include <functional>

namespace tessiva::platform {

std::uint32_t GetTickCount();
void Sleep(std::uint32_t ms);

// Replaces the tick source; an empty function restores the system's.
void SetTickSource(std::function<std::uint32_t()> source);

}  // namespace tessiva::platform
