/*
 * Checks when a CursorStream sends pointer positions and cursor shapes, and the exact bytes of
 * both records. A check reads the pointer, turns it into fractions of the target display and sends
 * it if it has moved far enough since the last record. For peers that draw the cursor themselves,
 * every third check also reads the shape, which goes out when its key differs from the last one
 * sent. Most tests run checks by hand through Rig. One uses virtual time for the pace, and the
 * last one a real pointer.
 */
#include "stream/cursor_stream.h"

#include <gtest/gtest.h>

#include <variant>

#include "platform/x_connection.h"
#include "support/manual_queue.h"
#include "support/screen_painter.h"
#include "support/test_display.h"
#include "wire/byte_reader.h"

namespace tessaranth {
namespace {

struct Sent {
  MsgType type;
  Bytes payload;
};

struct Position {
  float x = 0;
  float y = 0;
  bool visible = false;
};

// A position record is two 32-bit floats followed by one byte, which is 1 when the pointer is on
// the display.
Position readCursor(const Bytes& payload) {
  ByteReader reader(payload);
  Position p;
  p.x = reader.f32();
  p.y = reader.f32();
  p.visible = reader.u8() == 1;
  return p;
}

// A pointer and a shape that the test sets, on a queue in virtual time.
struct Rig {
  std::shared_ptr<test::ManualQueue> queue = std::make_shared<test::ManualQueue>();
  std::optional<std::pair<double, double>> location = std::pair<double, double>{0, 0};
  std::optional<CursorShape> shape;
  int shapeReads = 0;
  std::vector<Sent> sent;
  std::shared_ptr<CursorStream> stream;

  Rig() {
    CursorStream::Source source;
    source.location = [this] { return location; };
    source.shape = [this] {
      ++shapeReads;
      return shape;
    };
    stream = CursorStream::make(queue, source, [this](MsgType type, Bytes payload) {
      sent.push_back({type, std::move(payload)});
    });
    stream->setTarget(Rect{0, 0, 2000, 1000});
  }
  // Hands over the messages and leaves the list empty, so the next call counts only what was sent
  // in between.
  std::vector<Sent> take() { return std::exchange(sent, {}); }
  // Runs one check directly. The stream is never started for this, and no time has to pass.
  void tick() { stream->trackCursor(); }
};

CursorShape shapeOf(std::string key, double width = 24) {
  CursorShape s;
  s.width = width;
  s.height = width;
  s.hotX = 3;
  s.hotY = 4.5;
  // The image is built before the next line moves the key away. It contains the key, so different
  // shapes also have different bytes.
  s.png = bytesOf("\x89PNG-" + key);
  s.key = std::move(key);
  return s;
}

// Coordinates are (pointer - origin) / size as big-endian floats: 1000 / 2000 is 0.5, or 3F 00 00
// 00, and (500 - 1000) / 1000 is -0.5, or BF 00 00 00.
TEST(CursorStreamTest, PayloadVectors) {
  struct Case {
    double px, py;
    Rect bounds;
    Bytes payload;
  };
  const std::vector<Case> cases = {
      // The middle of a 2000 x 1000 display.
      {1000, 500, {0, 0, 2000, 1000}, {0x3F, 0, 0, 0, 0x3F, 0, 0, 0, 0x01}},
      // Right of it: 1.05, not clamped, not visible.
      {2100, 500, {0, 0, 2000, 1000}, {0x3F, 0x86, 0x66, 0x66, 0x3F, 0, 0, 0, 0x00}},
      // The minimum edges belong to the display, the maximum edges do not.
      {0, 0, {0, 0, 2000, 1000}, {0, 0, 0, 0, 0, 0, 0, 0, 0x01}},
      {2000, 0, {0, 0, 2000, 1000}, {0x3F, 0x80, 0, 0, 0, 0, 0, 0, 0x00}},
      // A display to the right of the main one: positions are relative to its origin.
      {1500, 250, {1000, 0, 1000, 1000}, {0x3F, 0, 0, 0, 0x3E, 0x80, 0, 0, 0x01}},
      // Left of it: negative.
      {500, 250, {1000, 0, 1000, 1000}, {0xBF, 0, 0, 0, 0x3E, 0x80, 0, 0, 0x00}},
  };
  for (const auto& c : cases) {
    // A new stream for each case, since the first check sends whatever the position is.
    Rig rig;
    rig.stream->setTarget(c.bounds);
    rig.location = std::pair<double, double>{c.px, c.py};
    rig.tick();
    ASSERT_EQ(rig.sent.size(), 1u) << c.px << "," << c.py;
    EXPECT_EQ(rig.sent[0].type, MsgType::cursor);
    EXPECT_EQ(rig.sent[0].payload, c.payload) << c.px << "," << c.py;
  }
  // A shape record is width, height and the two hot spot coordinates as floats, here 32, 32, 4 and
  // 5, with the image bytes straight after them.
  EXPECT_EQ(
      CursorStream::shapePayload(32, 32, 4, 5, bytesOf("png")),
      (Bytes{0x42, 0, 0, 0, 0x42, 0, 0, 0, 0x40, 0x80, 0, 0, 0x40, 0xA0, 0, 0, 'p', 'n', 'g'}));
}

TEST(CursorStreamTest, SendsOnlyMovesBeyondTheThreshold) {
  Rig rig;
  rig.stream->setTarget(Rect{0, 0, 1000, 1000});
  rig.location = std::pair<double, double>{500, 500};
  rig.tick();  // the first check always sends
  EXPECT_EQ(rig.take().size(), 1u);
  rig.tick();
  EXPECT_TRUE(rig.take().empty());

  struct Step {
    double x;
    bool sends;
  };
  // 0.05 points is 0.00005 of the display: nothing; 0.2 points (0.0002): a message.
  for (const Step step : {Step{500.05, false}, Step{500.2, true}, Step{500.25, false}}) {
    rig.location = std::pair<double, double>{step.x, 500};
    rig.tick();
    EXPECT_EQ(rig.take().size(), step.sends ? 1u : 0u) << step.x;
  }
}

TEST(CursorStreamTest, LeavingTheDisplaySendsOnceThenRests) {
  Rig rig;
  rig.location = std::pair<double, double>{1999, 500};
  rig.tick();
  EXPECT_EQ(rig.take().size(), 1u);
  rig.location = std::pair<double, double>{2500, 500};
  // The first of these checks reports the pointer outside, at 2500 / 2000 = 1.25. The other two
  // find it unchanged and send nothing.
  rig.tick();
  rig.tick();
  rig.tick();
  auto sent = rig.take();
  ASSERT_EQ(sent.size(), 1u);
  const Position p = readCursor(sent[0].payload);
  EXPECT_FALSE(p.visible);
  EXPECT_FLOAT_EQ(p.x, 1.25f);
}

TEST(CursorStreamTest, NothingWithoutVideoDisplayOrPointer) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> set;
  };
  const std::vector<Case> cases = {
      {"video off", [](Rig& r) { r.stream->setVideo(false); }},
      {"no target", [](Rig& r) { r.stream->setTarget(std::nullopt); }},
      {"no width",
       [](Rig& r) {
         // The position is divided by the size of the target, so a side of zero leaves nothing
         // meaningful to send.
         r.stream->setTarget(Rect{0, 0, 0, 1000});
       }},
      {"no height",
       [](Rig& r) {
         r.stream->setTarget(Rect{0, 0, 1000, 0});
       }},
      {"no pointer", [](Rig& r) { r.location.reset(); }},
  };
  for (const auto& c : cases) {
    Rig rig;
    // With a local cursor and a shape ready, six checks would normally include two shape reads.
    // The count of zero shows that the source is not even asked.
    rig.stream->setLocalCursor(true);
    rig.shape = shapeOf("arrow");
    c.set(rig);
    for (int i = 0; i < 6; ++i) rig.tick();
    EXPECT_TRUE(rig.sent.empty()) << c.name;
    EXPECT_EQ(rig.shapeReads, 0) << c.name;
  }
}

TEST(CursorStreamTest, ThirtyChecksASecondFromHalfASecondAfterStart) {
  Rig rig;
  std::vector<Duration> at;
  const MonoTime t0 = rig.queue->clock().now();
  int x = 0;
  // Every check finds the pointer one point further on, so each one sends.
  rig.stream = CursorStream::make(rig.queue,
                                  {[&] {
                                     at.push_back(rig.queue->clock().now() - t0);
                                     return std::pair<double, double>{double(x++), 0};
                                   },
                                   nullptr},
                                  [&](MsgType type, Bytes payload) {
                                    rig.sent.push_back({type, std::move(payload)});
                                  });
  rig.stream->setTarget(Rect{0, 0, 1000, 1000});
  rig.stream->start();

  rig.queue->advance(std::chrono::milliseconds(499));
  EXPECT_TRUE(at.empty());
  rig.queue->advance(std::chrono::milliseconds(1));
  ASSERT_EQ(at.size(), 1u);
  EXPECT_EQ(at[0], std::chrono::milliseconds(500));
  rig.queue->advance(std::chrono::seconds(1));
  // One check at 500 ms and thirty in the second after it. The thirtieth interval has to end
  // within that second for the count to reach 31.
  EXPECT_EQ(at.size(), 31u);
  EXPECT_EQ(rig.sent.size(), 31u);

  rig.stream->stop();
  rig.queue->advance(std::chrono::seconds(1));
  EXPECT_EQ(at.size(), 31u);
}

TEST(CursorStreamTest, ShapesForLocalCursorPeersOnlyAndOnlyWhenChanged) {
  Rig rig;
  rig.shape = shapeOf("arrow");
  // A position that never moves, so only shapes are sent after the first tick.
  for (int i = 0; i < 9; ++i) rig.tick();
  EXPECT_EQ(rig.shapeReads, 0);
  EXPECT_EQ(rig.take().size(), 1u);

  rig.stream->setLocalCursor(true);
  struct Step {
    std::optional<std::string> key;  // the shape the next three ticks find
    bool sends;
  };
  // Only the last shape sent is remembered, so the arrow goes out again after the I-beam although
  // it was sent before.
  const std::vector<Step> steps = {
      {"arrow", true},  {"arrow", false},      {"ibeam", true},
      {"arrow", true},  {std::nullopt, false},  // no usable image: nothing remembered
      {"arrow", false},                         // still the arrow that was sent last
  };
  int reads = rig.shapeReads;
  for (const auto& step : steps) {
    rig.shape = step.key ? std::optional(shapeOf(*step.key)) : std::nullopt;
    for (int i = 0; i < 3; ++i) rig.tick();
    // Any three checks in a row contain exactly one shape read, whether or not the shape is then
    // sent.
    EXPECT_EQ(rig.shapeReads, reads + 1) << "every third tick";
    reads = rig.shapeReads;
    auto sent = rig.take();
    ASSERT_EQ(sent.size(), step.sends ? 1u : 0u) << step.key.value_or("none");
    if (step.sends) {
      EXPECT_EQ(sent[0].type, MsgType::cursorShape);
      EXPECT_EQ(sent[0].payload,
                CursorStream::shapePayload(24, 24, 3, 4.5, shapeOf(*step.key).png));
    }
  }

  // New client information: the same shape is sent again at the next check.
  rig.stream->forgetShape();
  for (int i = 0; i < 3; ++i) rig.tick();
  EXPECT_EQ(rig.take().size(), 1u);

  // An image without a size is never sent.
  rig.stream->forgetShape();
  rig.shape = shapeOf("empty", 0);
  for (int i = 0; i < 3; ++i) rig.tick();
  EXPECT_TRUE(rig.take().empty());
}

// The real pointer and cursor image of the Xvfb fixture.
TEST(CursorStreamTest, AMoveOnTheTestDisplayGivesCursorRecords) {
  test::XInputLock lock;
  const std::string display = test::testDisplay();
  auto connection = XConnection::open(display);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<XConnection>>(connection));
  const auto monitors = std::get<std::unique_ptr<XConnection>>(connection)->monitors();
  ASSERT_FALSE(monitors.empty());
  const Monitor m = monitors[0];
  test::ScreenPainter painter(display);
  auto opened = CursorCapture::open(display);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<CursorCapture>>(opened));
  // The capture moves from the opened result into shared ownership, as the stream's source
  // functions need it for as long as they are called.
  std::shared_ptr<CursorCapture> capture = std::move(std::get<0>(opened));

  auto queue = std::make_shared<test::ManualQueue>();
  std::vector<Sent> sent;
  auto stream = CursorStream::make(queue, CursorStream::fromCapture(capture),
                                   [&](MsgType type, Bytes payload) {
                                     sent.push_back({type, std::move(payload)});
                                   });
  stream->setTarget(Rect{double(m.x), double(m.y), double(m.width), double(m.height)});
  stream->setLocalCursor(true);
  stream->start();

  painter.setCursor(68);  // arrow
  painter.warpPointer(m.x + m.width / 2, m.y + m.height / 4);
  // The checks run in virtual time, but the pointer belongs to a real X server. The sync makes
  // sure that the server has handled the requests before the queue advances.
  painter.sync();
  queue->advance(std::chrono::milliseconds(600));  // the first check and two more
  painter.warpPointer(m.x + m.width / 4, m.y + m.height * 3 / 4);
  painter.sync();
  queue->advance(std::chrono::milliseconds(100));  // three more checks, one a shape check
  stream->stop();

  std::vector<Position> positions;
  int shapes = 0;
  for (const auto& s : sent) {
    if (s.type == MsgType::cursor) positions.push_back(readCursor(s.payload));
    if (s.type == MsgType::cursorShape) {
      ++shapes;
      ByteReader reader(s.payload);
      // Four floats come before the image: the width is checked, and the height and hot spot are
      // skipped. The letters PNG then start at the second byte of the image.
      EXPECT_GT(reader.f32(), 0);
      reader.f32();
      reader.f32();
      reader.f32();
      EXPECT_EQ(stringOf(reader.rest().subspan(1, 3)), "PNG");
    }
  }
  // The pointer rests between the two warps, so repeated checks add no records.
  ASSERT_EQ(positions.size(), 2u);
  // The monitor's origin drops out of the fractions. They match because the integer divisions
  // above leave no remainder, which needs sides that are multiples of four.
  EXPECT_FLOAT_EQ(positions[0].x, 0.5f);
  EXPECT_FLOAT_EQ(positions[0].y, 0.25f);
  EXPECT_TRUE(positions[0].visible);
  EXPECT_FLOAT_EQ(positions[1].x, 0.25f);
  EXPECT_FLOAT_EQ(positions[1].y, 0.75f);
  // The arrow stays in place throughout, so later shape checks find the same key and send nothing.
  EXPECT_EQ(shapes, 1);
}

}  // namespace
}  // namespace tessaranth
