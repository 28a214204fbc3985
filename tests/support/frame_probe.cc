/*
 * Draws frame numbers as blocks of black and white cells and finds them again in pixels grabbed
 * from an X screen, with the time each was seen. Painting and reading share the bit layout and the
 * check, so the two must change together. All grabs go through the probe's `read()`, whose view
 * lasts until the next one; `watchCodes()` and `waitForChange()` poll it and take the time right
 * after a grab, before looking at the pixels.
 */
#include "support/frame_probe.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <variant>

namespace tessaranth::test {

namespace {

// For 0x123 the sum is 6 and the check 9, giving the bits 0x9123. The inversion makes a plain
// block fail: all black reads as number 0, whose check is 15, and all white as 0xFFF, whose check
// is 2.
std::uint32_t check(std::uint32_t number) {
  const std::uint32_t sum = (number & 0xF) + ((number >> 4) & 0xF) + ((number >> 8) & 0xF);
  return ~sum & 0xF;
}

// The mean luma (0-255) of a rectangle of BGRX pixels inside the picture.
double meanLuma(const BgrxView& picture, int x0, int y0, int x1, int y1) {
  double sum = 0;
  for (int y = y0; y < y1; ++y) {
    const std::uint8_t* p = picture.data + static_cast<std::size_t>(y) * picture.stride + x0 * 4;
    for (int x = x0; x < x1; ++x, p += 4) sum += 0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2];
  }
  return sum / ((x1 - x0) * (y1 - y0));
}

std::unique_ptr<XScreenGrabber> grabberOn(const std::string& display) {
  auto connection = XConnection::open(display);
  if (auto* failure = std::get_if<XUnavailable>(&connection)) {
    throw std::runtime_error("frame probe: no X connection: " + failure->message());
  }
  auto opened = XScreenGrabber::open(std::move(std::get<std::unique_ptr<XConnection>>(connection)));
  if (auto* failure = std::get_if<XUnavailable>(&opened)) {
    throw std::runtime_error("frame probe: no screen grabs: " + failure->message());
  }
  return std::move(std::get<std::unique_ptr<XScreenGrabber>>(opened));
}

}  // namespace

void FrameCode::paint(std::uint8_t* pixels, int stride, int x, int y, int side,
                      std::uint32_t number) {
  number %= kModulo;
  const std::uint32_t bits = number | check(number) << 12;
  for (int row = 0; row < side; ++row) {
    std::uint8_t* p = pixels + static_cast<std::size_t>(y + row) * stride + x * 4;
    // Multiplying before dividing copes with a side that is no multiple of 4: at side 10, rows 0-2
    // fall in cell row 0, 3-4 in 1, 5-7 in 2 and 8-9 in 3.
    const int cellY = row * kCells / side;
    for (int column = 0; column < side; ++column, p += 4) {
      const int cell = cellY * kCells + column * kCells / side;
      const std::uint8_t level = (bits >> cell & 1) ? 255 : 0;
      p[0] = p[1] = p[2] = level;
      p[3] = 255;
    }
  }
}

std::optional<std::uint32_t> FrameCode::read(const BgrxView& picture, const XRect& block) {
  const double cellWidth = static_cast<double>(block.width) / kCells;
  const double cellHeight = static_cast<double>(block.height) / kCells;
  if (cellWidth < 2 || cellHeight < 2) return std::nullopt;
  // The pixels whose centres lie in the middle half of a cell (at least the one nearest its
  // centre): the cell's edges blur into its neighbours.
  const auto span = [](double start, double cell) {
    // A cell 8 pixels wide starting at 0 has its centre at 4, so `from` is 2 and `to` is 6: pixels
    // 2 to 5 count.
    const double centre = start + cell / 2;
    int from = static_cast<int>(std::ceil(centre - cell / 4 - 0.5));
    int to = static_cast<int>(std::floor(centre + cell / 4 - 0.5)) + 1;
    if (to <= from) {
      from = static_cast<int>(std::floor(centre));
      to = from + 1;
    }
    return std::pair{from, to};
  };
  std::uint32_t bits = 0;
  for (int i = 0; i < kCells * kCells; ++i) {
    const auto [x0, x1] = span(block.x + (i % kCells) * cellWidth, cellWidth);
    const auto [y0, y1] = span(block.y + (i / kCells) * cellHeight, cellHeight);
    if (x0 < 0 || y0 < 0 || x1 > picture.width || y1 > picture.height) return std::nullopt;
    const double luma = meanLuma(picture, x0, y0, x1, y1);
    // The range is split in thirds: above 170 sets the bit, below 85 leaves it clear, and a value
    // between gives up the whole block rather than guess.
    if (luma > 170) {
      bits |= 1u << i;
    } else if (luma >= 85) {
      return std::nullopt;
    }
  }
  const std::uint32_t number = bits & 0xFFF;
  if (bits >> 12 != check(number)) return std::nullopt;
  return number;
}

FrameProbe::FrameProbe(const std::string& display, XRect area)
    : grabber_(grabberOn(display)), area_(area) {}

FrameProbe::~FrameProbe() = default;

std::unique_ptr<FrameProbe> FrameProbe::forWindow(const std::string& display,
                                                  std::uint32_t window) {
  // The window's place is asked over the probe's own connection, so the probe starts with an empty
  // area and gets the real one before any read.
  auto probe = std::make_unique<FrameProbe>(display, XRect{});
  const auto area = probe->windowArea(window);
  if (!area) throw std::runtime_error("frame probe: no window " + std::to_string(window));
  probe->setArea(*area);
  return probe;
}

std::optional<XRect> FrameProbe::windowArea(std::uint32_t window) {
  xcb_connection_t* c = grabber_->connection().raw();
  auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
  // The geometry's own position is relative to the parent, which may be a window manager's frame,
  // so the window's corner (0, 0) is translated to the root instead. Either reply is null on
  // failure.
  auto* place = xcb_translate_coordinates_reply(
      c, xcb_translate_coordinates(c, window, grabber_->connection().root(), 0, 0), nullptr);
  std::optional<XRect> area;
  if (geometry && place)
    area = XRect{place->dst_x, place->dst_y, geometry->width, geometry->height};
  std::free(geometry);
  std::free(place);
  return area;
}

std::optional<BgrxView> FrameProbe::read() { return grabber_->grab(area_); }

std::vector<FrameProbe::Sighting> FrameProbe::watchCodes(
    const XRect& block, std::chrono::milliseconds timeout,
    const std::function<bool(const std::vector<Sighting>&)>& done,
    std::chrono::microseconds period) {
  std::vector<Sighting> seen;
  const auto start = std::chrono::steady_clock::now();
  auto next = start;
  while (std::chrono::steady_clock::now() - start < timeout) {
    if (const auto picture = read()) {
      const auto at = std::chrono::steady_clock::now();
      const auto number = FrameCode::read(*picture, block);
      // Only the last note is compared: reads of 5, 5, 6, 5 give 5, 6, 5. An unreadable picture
      // between two equal numbers does not make a new note.
      if (number && (seen.empty() || seen.back().number != *number)) {
        seen.push_back({*number, at});
        if (done && done(seen)) break;
      }
    }
    // A fixed rate: a slow read is not followed by a long sleep.
    next += period;
    const auto now = std::chrono::steady_clock::now();
    if (next > now) {
      std::this_thread::sleep_until(next);
    } else {
      // After a read longer than the period the schedule restarts from now; otherwise a burst of
      // reads without sleep would follow to catch up.
      next = now;
    }
  }
  return seen;
}

std::optional<std::chrono::steady_clock::time_point> FrameProbe::waitForChange(
    std::chrono::milliseconds timeout, int threshold, std::chrono::microseconds period) {
  const auto first = read();
  if (!first) return std::nullopt;
  // The first picture is copied, its rows packed without padding, because the next read ends its
  // view.
  std::vector<std::uint8_t> before(static_cast<std::size_t>(first->width) * first->height * 4);
  for (int y = 0; y < first->height; ++y) {
    std::memcpy(before.data() + static_cast<std::size_t>(y) * first->width * 4,
                first->data + static_cast<std::size_t>(y) * first->stride,
                static_cast<std::size_t>(first->width) * 4);
  }
  const int width = first->width, height = first->height;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < timeout) {
    std::this_thread::sleep_for(period);
    const auto picture = read();
    if (!picture || picture->width != width || picture->height != height) continue;
    const auto at = std::chrono::steady_clock::now();
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* now = picture->data + static_cast<std::size_t>(y) * picture->stride;
      const std::uint8_t* was = before.data() + static_cast<std::size_t>(y) * width * 4;
      for (int x = 0; x < width * 4; ++x) {
        // The fourth byte of a pixel is no colour and is skipped. At a threshold of 24, a channel
        // going from 100 to 124 does not count, to 125 it does.
        if ((x & 3) != 3 && std::abs(int(now[x]) - int(was[x])) > threshold) return at;
      }
    }
  }
  return std::nullopt;
}

}  // namespace tessaranth::test
