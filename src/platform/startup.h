// What the process sets up before anything else runs.
#pragma once

namespace tessiva::platform {

// Reads the console's character set from the environment and makes a write
// to a closed pipe an error instead of a signal that ends the process.
void StartUp();

}  // namespace tessiva::platform
