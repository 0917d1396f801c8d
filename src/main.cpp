#include "frontend/program.h"
#include "platform/startup.h"

int main(int argc, char** argv) {
  tessiva::platform::StartUp();
  return tessiva::frontend::ProgramMain(argc, argv);
}
