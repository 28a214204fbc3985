#pragma once

// Shared by the phone window tests: a frame view over a phone video whose display layer only
// records (so a test presents pictures to the view's sink itself), in virtual time, and colour
// checks against the body's gradient.

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QRectF>
#include <QResizeEvent>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "phone/phone_chrome_model.h"
#include "phone/phone_video.h"
#include "phonewindow/phone_frame_view.h"
#include "platform/picture_sink.h"
#include "support/fake_phone_video_layer.h"
#include "support/manual_queue.h"

namespace tessaranth::ui::testing {

// The body's gradient where a view `height` points high is sampled at `y` (a pixel centre at
// ratio 2).
inline QColor bodyColourAt(double y, double height) {
  const double t = (std::floor(y * 2) + 0.5) / 2 / height;
  auto mix = [t](double top, double bottom) { return top + (bottom - top) * t; };
  return QColor::fromRgbF(mix(0.115, 0.045), mix(0.12, 0.048), mix(0.133, 0.056));
}

inline bool near(const QColor& a, const QColor& b, int tolerance = 2) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

// Delivers the resize that Qt holds back for a widget that is not shown, as showing or rendering
// it would, so a hidden view is laid out at its size.
inline void layOut(QWidget& widget) {
  if (!widget.testAttribute(Qt::WA_PendingResizeEvent)) return;
  widget.setAttribute(Qt::WA_PendingResizeEvent, false);
  QResizeEvent event(widget.size(), QSize());
  QApplication::sendEvent(&widget, &event);
}

// A picture of one colour (B, G, R) at `size`.
inline std::shared_ptr<ScreenPicture> solidPicture(ScreenSize size, int b, int g, int r) {
  auto picture = std::make_shared<ScreenPicture>();
  picture->width = size.width;
  picture->height = size.height;
  picture->stride = size.width * 4;
  picture->pixels.resize(std::size_t(picture->stride) * size.height);
  for (std::size_t i = 0; i < picture->pixels.size(); i += 4) {
    picture->pixels[i] = std::uint8_t(b);
    picture->pixels[i + 1] = std::uint8_t(g);
    picture->pixels[i + 2] = std::uint8_t(r);
    picture->pixels[i + 3] = 255;
  }
  return picture;
}

// A frame view with its model, a phone video over a recording layer, and the main executor on a
// manual clock.
struct FrameViewRig {
  std::shared_ptr<test::ManualQueue> main = std::make_shared<test::ManualQueue>();
  std::shared_ptr<test::ManualQueue> videoQueue =
      std::make_shared<test::ManualQueue>(main->sharedClock(), "tessaranth.phone-video");
  std::shared_ptr<test::FakePhoneVideoLayer> layer = std::make_shared<test::FakePhoneVideoLayer>();
  std::shared_ptr<PhoneVideo> video = PhoneVideo::make(main, videoQueue, layer);
  PhoneChromeModel model;
  std::vector<std::pair<MsgType, Bytes>> sent;
  PhoneFrameView view{model, video,
                      [this](MsgType type, Bytes payload) { sent.emplace_back(type, payload); },
                      *main};

  explicit FrameViewRig(QSize size = QSize(400, 800)) { resize(size); }

  void resize(QSize size) {
    view.resize(size);
    layOut(view);
  }

  // Presents a picture of one colour at the size the view asks for.
  std::shared_ptr<ScreenPicture> present(int b, int g, int r) {
    auto picture = solidPicture(layer->sink->wantedSize(), b, g, r);
    layer->sink->present(picture);
    return picture;
  }
  QRectF screen() const {
    const Rect& s = view.frameLayout().screen;
    return QRectF(s.x, s.y, s.width, s.height);
  }
};

}  // namespace tessaranth::ui::testing
