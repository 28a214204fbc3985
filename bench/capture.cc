// Capture plus conversion to NV12 per frame, ours (MIT-SHM grab and the BT.709 converter)
// against ffmpeg's x11grab converting to NV12, on the same private X server, at 1920x1080 and
// 3840x2160.
// Prints "ratio capture-<size> <ours ÷ ffmpeg in frames per second>". When a size cannot be
// measured, says why and what the server logged, and fails.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/x_screen_grabber.h"
#include "report.h"
#include "stream/region_cropper.h"

namespace tessaranth::bench {
namespace {

constexpr int kFrames = 200;

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// A private Xvfb of the given size, its messages kept in a log file, stopped by its PID when the
// object goes.
class Server {
 public:
  Server(int width, int height) {
    char pattern[] = "/tmp/tessaranth-capture-bench-XXXXXX";
    const int logFd = mkstemp(pattern);
    if (logFd < 0) throw std::runtime_error("no log file for the test display");
    log_ = pattern;
    int fds[2];
    if (pipe(fds) != 0) {
      close(logFd);
      throw std::runtime_error("no pipe for the test display's number");
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
      dup2(logFd, 1);
      dup2(logFd, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
             "tcp", "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(logFd);
    close(fds[1]);
    // The server writes its number and then a newline, each on its own: closing the pipe before
    // the newline makes its second write fail, and the server stops ("Cannot write display
    // number"). Read up to the newline, or the end when the server stopped.
    std::string text;
    for (char c = 0; pid_ > 0 && text.size() < 32;) {
      const ssize_t n = read(fds[0], &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || c == '\n') break;
      text += c;
    }
    close(fds[0]);
    if (text.empty()) {
      stop();
      const std::string logged = log();
      unlink(log_.c_str());
      throw std::runtime_error("the test display of " + std::to_string(width) + "x" +
                               std::to_string(height) + " did not start; its log:\n" + logged);
    }
    char name[32];
    std::snprintf(name, sizeof name, ":%d", std::atoi(text.c_str()));
    display_ = name;
  }
  ~Server() {
    stop();
    unlink(log_.c_str());
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  const std::string& display() const { return display_; }
  // What the server wrote so far.
  std::string log() const {
    std::ifstream in(log_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  std::string display_;
  std::string log_;
};

// Why a size could not be measured, with the server's log.
[[noreturn]] void fail(const Server& server, const std::string& what) {
  throw std::runtime_error(what + " on " + server.display() + "; the test display's log:\n" +
                           server.log());
}

template <typename T>
T opened(XConnection::Result<T> result, const Server& server, const char* what) {
  if (auto* failure = std::get_if<XUnavailable>(&result)) {
    fail(server, std::string(what) + ": " + failure->message());
  }
  return std::move(std::get<T>(result));
}

double ours(const Server& server, int width, int height) {
  auto connection = opened(XConnection::open(server.display()), server, "connecting");
  auto grabber =
      opened(XScreenGrabber::open(std::move(connection)), server, "opening the screen grabber");
  RegionCropper cropper;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kFrames; ++i) {
    auto native = grabber->grab(XRect{0, 0, width, height});
    if (!native) fail(server, "grab " + std::to_string(i) + " failed");
    auto picture = cropper.crop(*native, Rect::unit(), width, height);
    if (!picture) fail(server, "converting grab " + std::to_string(i) + " failed");
  }
  return kFrames / seconds(std::chrono::steady_clock::now() - start);
}

double reference(const Server& server, int width, int height) {
  const std::string command =
      "ffmpeg -loglevel error -nostdin -f x11grab -framerate 1000 "
      "-draw_mouse 0 -video_size " +
      std::to_string(width) + "x" + std::to_string(height) + " -i " + server.display() +
      " -frames:v " + std::to_string(kFrames) + " -pix_fmt nv12 -f null -";
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) fail(server, "ffmpeg x11grab failed");
  return kFrames / seconds(std::chrono::steady_clock::now() - start);
}

}  // namespace
}  // namespace tessaranth::bench

int main() {
  using namespace tessaranth::bench;
  struct Size {
    int width, height;
    const char* name;
  };
  int status = 0;
  for (const Size size : {Size{1920, 1080, "capture-1080p"}, Size{3840, 2160, "capture-2160p"}}) {
    std::vector<double> ourRates, referenceRates;
    try {
      Server server(size.width, size.height);
      ours(server, size.width, size.height);
      for (int round = 0; round < 3; ++round) {
        referenceRates.push_back(reference(server, size.width, size.height));
        ourRates.push_back(ours(server, size.width, size.height));
      }
    } catch (const std::exception& error) {
      std::fprintf(stderr, "capture bench: %s: %s\n", size.name, error.what());
      status = 1;
      continue;
    }
    std::fprintf(stderr, "%s: ours %.1f fps, ffmpeg x11grab %.1f fps\n", size.name,
                 median(ourRates), median(referenceRates));
    std::printf("ratio %s %.3f\n", size.name, median(ourRates) / median(referenceRates));
    std::fflush(stdout);
  }
  return status;
}
