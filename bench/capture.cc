// Capture plus conversion to NV12 per frame, ours (MIT-SHM grab and the BT.709 converter)
// against ffmpeg's x11grab converting to NV12, on the same private X server, at 1920x1080 and
// 3840x2160.
// Prints "ratio capture-<size> <ours ÷ ffmpeg in frames per second>".
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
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

// A private Xvfb of the given size, stopped by its PID when the object goes.
class Server {
 public:
  Server(int width, int height) {
    int fds[2];
    if (pipe(fds) != 0) std::exit(1);
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
             "tcp", "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char text[32] = {};
    const ssize_t n = read(fds[0], text, sizeof text - 1);
    close(fds[0]);
    if (n <= 0) std::exit(1);
    char name[32];
    std::snprintf(name, sizeof name, ":%d", std::atoi(text));
    display_ = name;
  }
  ~Server() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

double ours(const std::string& display, int width, int height) {
  auto opened = XConnection::open(display);
  auto grabbed = XScreenGrabber::open(std::move(std::get<std::unique_ptr<XConnection>>(opened)));
  auto& grabber = *std::get<std::unique_ptr<XScreenGrabber>>(grabbed);
  RegionCropper cropper;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kFrames; ++i) {
    auto native = grabber.grab(XRect{0, 0, width, height});
    if (!native) std::exit(1);
    auto picture = cropper.crop(*native, Rect::unit(), width, height);
    if (!picture) std::exit(1);
  }
  return kFrames / seconds(std::chrono::steady_clock::now() - start);
}

double reference(const std::string& display, int width, int height) {
  const std::string command =
      "ffmpeg -loglevel error -nostdin -f x11grab -framerate 1000 "
      "-draw_mouse 0 -video_size " +
      std::to_string(width) + "x" + std::to_string(height) + " -i " + display + " -frames:v " +
      std::to_string(kFrames) + " -pix_fmt nv12 -f null -";
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "capture bench: ffmpeg failed\n");
    std::exit(1);
  }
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
  for (const Size size : {Size{1920, 1080, "capture-1080p"}, Size{3840, 2160, "capture-2160p"}}) {
    Server server(size.width, size.height);
    std::vector<double> ourRates, referenceRates;
    ours(server.display(), size.width, size.height);
    for (int round = 0; round < 3; ++round) {
      referenceRates.push_back(reference(server.display(), size.width, size.height));
      ourRates.push_back(ours(server.display(), size.width, size.height));
    }
    std::fprintf(stderr, "%s: ours %.1f fps, ffmpeg x11grab %.1f fps\n", size.name,
                 median(ourRates), median(referenceRates));
    std::printf("ratio %s %.3f\n", size.name, median(ourRates) / median(referenceRates));
    std::fflush(stdout);
  }
}
