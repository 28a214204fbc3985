#include <gtest/gtest.h>

#include <QKeyEvent>

#include "support/child_process.h"
#include "wm_view_rig.h"

namespace tessaranth::ui {
namespace {

using testing::WmViewRig;

constexpr XKeycode kYOrZ = 29;  // Y on a US keyboard, Z on a German one
constexpr XKeycode kCapsLock = 66;
constexpr XKeycode kA = 38;

// Sets the display's keyboard layout with setxkbmap; US again when the object goes.
class Layout {
 public:
  Layout(const std::string& display, const std::string& layout) : display_(display) { set(layout); }
  ~Layout() { set("us"); }
  Layout(const Layout&) = delete;
  Layout& operator=(const Layout&) = delete;

 private:
  void set(const std::string& layout) {
    auto process =
        test::ChildProcess::spawn({"/usr/bin/setxkbmap", "-display", display_, "-layout", layout});
    if (!process || process->waitForExit(std::chrono::seconds(10)) != 0) {
      throw std::runtime_error("setxkbmap -layout " + layout + " failed");
    }
  }
  std::string display_;
};

// The Qt key (the layout's meaning) of the last key press a widget got.
class KeyWatch : public QObject {
 public:
  int lastKey = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) lastKey = static_cast<QKeyEvent*>(event)->key();
    return false;
  }
};

class ViewerKeysWmTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rig.ready()) << "the window never became active"; }

  WmViewRig rig;
};

TEST_F(ViewerKeysWmTest, TheSameKeyGivesTheSameMacCodeOnAnyLayout) {
  for (const char* layout : {"us", "de"}) {
    Layout set(rig.display, layout);
    rig.session->sent.clear();
    KeyWatch watch;
    rig.view->installEventFilter(&watch);
    rig.tap(kYOrZ);
    EXPECT_TRUE(rig.viewSent(16, KeyState::down)) << layout;
    EXPECT_TRUE(rig.viewSent(16, KeyState::up)) << layout;
    rig.view->removeEventFilter(&watch);
    EXPECT_EQ(watch.lastKey, std::string(layout) == "us" ? Qt::Key_Y : Qt::Key_Z)
        << layout << ": the layout itself changed";
  }
}

TEST_F(ViewerKeysWmTest, CapsLockSetsItsFlag) {
  rig.tap(kCapsLock);
  ASSERT_TRUE(rig.viewSent(57, KeyState::down));
  rig.session->sent.clear();
  rig.tap(kA);
  ASSERT_TRUE(rig.viewSent(0, KeyState::down));
  const auto& [type, payload] = rig.session->sent.front();
  EXPECT_EQ(type, MsgType::key);
  EXPECT_EQ((payload[3] << 24) | (payload[4] << 16) | (payload[5] << 8) | payload[6], 0x10000);
  rig.tap(kCapsLock);  // off again for the next test
  EXPECT_TRUE(rig.viewSent(57, KeyState::up));
}

}  // namespace
}  // namespace tessaranth::ui
