// The phone's picture path against FFmpeg's own decoder, on one 1080 × 2400 H.264 file with one
// slice a picture (as phones send it): each frame goes through PhoneVideo and its decoding layer
// into a sink that asks for 540 × 1200, timed from PhoneVideo::frame() to the picture in the
// sink (decoding and conversion included). Beside it, the decode_video times of
// `ffmpeg -benchmark_all -threads 1` on the same file. Both run back to back (the next frame goes
// in when the last picture is out): paced at 60 frames a second, the same decoder takes about
// 1 ms longer a picture on a cold cache, whoever calls it. Prints
// "latency phone-decode-1080x2400 <median> <p95>" and
// "latency phone-ffmpeg-decode-1080x2400 <median> <p95>"; ours should stay within 3 ms of it.

#include "phone/phone_video.h"

#include <benchmark/benchmark.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "base/serial_queue.h"
#include "report.h"
#include "stream/annex_b.h"

namespace tessaranth::bench {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kFrames = 240;
constexpr ScreenSize kSinkSize{540, 1200};

// Keeps the newest picture, as a window does, and notes when each arrived.
class TimingSink final : public PictureSink {
 public:
  ScreenSize wantedSize() const override { return kSinkSize; }
  void present(std::shared_ptr<const ScreenPicture> picture) override {
    const auto now = SteadyClock::now();
    std::lock_guard lock(mutex_);
    latest_ = std::move(picture);
    arrivals_.push_back(now);
    changed_.notify_all();
  }
  // Waits for the count-th picture and returns when it arrived.
  SteadyClock::time_point waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return arrivals_.size() >= count; });
    return arrivals_[count - 1];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::shared_ptr<const ScreenPicture> latest_;
  std::vector<SteadyClock::time_point> arrivals_;
};

struct AccessUnit {
  Bytes data;
  bool key = false;
};

std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  if (pclose(pipe) != 0) {
    std::fprintf(stderr, "phone video bench: failed: %s\n%s\n", command.c_str(), output.c_str());
    std::exit(1);
  }
  return output;
}

// The file's pictures, each with the units before it (sets and SEI with the first).
std::vector<AccessUnit> accessUnits(const Bytes& file, Bytes& parameterSets) {
  std::vector<AccessUnit> units;
  AccessUnit current;
  for (const auto& range : AnnexB::units(file)) {
    const int type = file[range.start] & 0x1F;
    if (parameterSets.empty() && type == 7) {
      for (const auto& unit : AnnexB::units(file)) {
        const int t = file[unit.start] & 0x1F;
        if (t != 7 && t != 8) continue;
        parameterSets.insert(parameterSets.end(), {0, 0, 0, 1});
        parameterSets.insert(parameterSets.end(), file.begin() + unit.start,
                             file.begin() + unit.end);
        if (t == 8) break;
      }
    }
    current.data.insert(current.data.end(), {0, 0, 0, 1});
    current.data.insert(current.data.end(), file.begin() + range.start, file.begin() + range.end);
    if (type == 5) current.key = true;
    if (type == 1 || type == 5) {
      units.push_back(std::move(current));
      current = {};
    }
  }
  return units;
}

std::vector<double> ours(const std::vector<AccessUnit>& units, const Bytes& parameterSets) {
  auto main = SerialQueue::make("tessaranth.bench-main");
  auto video = PhoneVideo::make(main);
  auto sink = std::make_shared<TimingSink>();
  video->layer()->setSink(sink);
  PhoneVideoConfig config;
  config.codec = VideoCodec::h264;
  config.width = 1080;
  config.height = 2400;
  config.parameterSets = parameterSets;
  video->configure(config);
  video->setEnabled(true);

  std::vector<double> millis;
  for (std::size_t i = 0; i < units.size(); ++i) {
    PhoneVideoFrame frame;
    frame.id = static_cast<std::uint32_t>(i);
    frame.isKey = units[i].key;
    frame.ptsMicros = i * 16'667;
    frame.data = units[i].data;
    const auto start = SteadyClock::now();
    video->frame(frame);
    const auto arrived = sink->waitFor(i + 1);
    millis.push_back(std::chrono::duration<double, std::milli>(arrived - start).count());
  }
  return millis;
}

// ffmpeg's decode_video times: each picture's decoding call, with the call after it that only
// finds no further picture (a few microseconds) added.
std::vector<double> reference(const std::string& file) {
  const std::string output =
      run("ffmpeg -nostdin -benchmark_all -threads 1 -i " + file + " -f null - 2>&1");
  std::vector<double> micros;
  std::size_t at = 0;
  while ((at = output.find("real decode_video", at)) != std::string::npos) {
    std::size_t end = at;
    while (end > 0 && output[end - 1] == ' ') --end;
    std::size_t begin = end;
    while (begin > 0 && std::isdigit(static_cast<unsigned char>(output[begin - 1]))) --begin;
    micros.push_back(std::stod(output.substr(begin, end - begin)));
    at += 17;
  }
  std::vector<double> millis;
  for (std::size_t i = 0; i < micros.size(); ++i) {
    double value = micros[i];
    if (i + 1 < micros.size() && micros[i + 1] < 50) value += micros[++i];
    millis.push_back(value / 1000);
  }
  return millis;
}

}  // namespace
}  // namespace tessaranth::bench

int main() {
  using namespace tessaranth;
  using namespace tessaranth::bench;
  const auto folder = std::filesystem::temp_directory_path() / "tessaranth-bench-phone-video";
  std::filesystem::create_directories(folder);
  const std::string file = (folder / "phone-1080x2400.h264").string();
  run("ffmpeg -loglevel error -nostdin -y -f lavfi -i testsrc2=size=1080x2400:rate=60 -frames:v " +
      std::to_string(kFrames) +
      " -c:v libx264 -preset ultrafast -tune zerolatency -threads 1 -b:v 12M -g 100000 " + file +
      " 2>&1");
  std::ifstream in(file, std::ios::binary);
  const Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  Bytes parameterSets;
  const auto units = accessUnits(bytes, parameterSets);
  if (units.empty() || !units.front().key || parameterSets.empty()) {
    std::fprintf(stderr, "phone video bench: no pictures in %s\n", file.c_str());
    return 1;
  }

  const std::vector<double> referenceMillis = reference(file);
  const std::vector<double> ourMillis = ours(units, parameterSets);
  std::fprintf(stderr,
               "phone video bench: %zu pictures, ours %.2f ms median (to a %dx%d picture), "
               "ffmpeg %.2f ms median (%zu pictures)\n",
               ourMillis.size(), median(ourMillis), kSinkSize.width, kSinkSize.height,
               median(referenceMillis), referenceMillis.size());
  printLatency("phone-decode-1080x2400", ourMillis);
  printLatency("phone-ffmpeg-decode-1080x2400", referenceMillis);
  std::filesystem::remove_all(folder);
  return 0;
}
