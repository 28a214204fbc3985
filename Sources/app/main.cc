// Process entry: ignore SIGPIPE, run a command-line mode if one applies, else start the
// application.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  std::signal(SIGPIPE, SIG_IGN);
  std::fputs("tessaranth: the application is not built yet; no command-line mode applies\n", stderr);
  return 2;
}
