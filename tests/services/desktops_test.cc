/*
 * Checks how Desktops turns a window manager's state into numbered spaces, switches to a window's
 * desktop and focuses a window. Most tests put a model into a fake layer, call Desktops, and then
 * compare the answers and the requests the layer recorded. The switch is asynchronous: showSpace
 * sends a request and then polls on the queue it is given until the model shows the wanted desktop
 * or a time limit passes, so a ManualQueue lets the tests move time by hand. Layer indexes count
 * from 0 and space ids from 1, a difference that runs through the expected values. The last test
 * uses a real X server without a window manager.
 */
#include "services/desktops.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "platform/x_desktop_layer.h"
#include "support/fake_desktop_layer.h"
#include "support/manual_queue.h"
#include "support/test_display.h"

namespace tessaranth {
namespace {

using test::FakeDesktopLayer;
using test::ManualQueue;
using Kind = Desktops::SpaceSwitch::Kind;
using Request = FakeDesktopLayer::Request;
using Ids = std::vector<std::uint64_t>;

constexpr std::int32_t kPid = 4242;
constexpr std::uint32_t kOnSecond = 0x200001;  // on desktop index 1
constexpr std::uint32_t kOnFourth = 0x200002;  // on desktop index 3
constexpr std::uint32_t kEverywhere = 0x200003;
constexpr std::uint32_t kNowhere = 0x200004;  // names no desktop
constexpr std::uint32_t kBeyond = 0x200005;   // on a desktop past the last
// Not among the clients of fourDesktops, unlike the ids above.
constexpr std::uint32_t kMissing = 0x2000ff;

// All clients belong to kPid, so any other pid owns no window in these models.
DesktopClient client(std::uint32_t window, std::optional<std::uint32_t> desktop) {
  DesktopClient c;
  c.window = window;
  c.pid = kPid;
  c.desktop = desktop;
  return c;
}

// openbox's desktops: four, the second current, every atom this layer needs supported.
DesktopModel fourDesktops() {
  DesktopModel model;
  model.windowManager = true;
  for (auto atom : {EwmhAtom::netNumberOfDesktops, EwmhAtom::netCurrentDesktop,
                    EwmhAtom::netWmDesktop, EwmhAtom::netActiveWindow}) {
    model.supported.set(static_cast<std::size_t>(atom));
  }
  // Valid indexes are 0 to 3. Index 1 is current, which is space id 2, and kBeyond's index 7 lies
  // outside.
  model.desktopCount = 4;
  model.currentDesktop = 1;
  model.clients = {client(kOnSecond, 1), client(kOnFourth, 3),
                   client(kEverywhere, DesktopClient::kAllDesktops), client(kNowhere, std::nullopt),
                   client(kBeyond, 7)};
  return model;
}

// Takes the model by value, so the caller's stays as it was and each case lacks exactly one atom.
DesktopModel without(DesktopModel model, EwmhAtom atom) {
  model.supported.reset(static_cast<std::size_t>(atom));
  return model;
}

TEST(DesktopsTest, TheDesktopsAreOneMainDisplayWithIdsFromOne) {
  auto layer = std::make_shared<FakeDesktopLayer>();
  layer->setModel(fourDesktops());
  const Desktops desktops(layer);
  EXPECT_TRUE(desktops.desktopsUsable());
  EXPECT_TRUE(desktops.focusUsable());
  // An id is the index plus one: the current index 1 becomes 2, and the four desktops become 1 to
  // 4. That leaves 0 free to mean that no desktop is current.
  EXPECT_EQ(desktops.managedSpaces(),
            (std::vector<Desktops::DisplaySpaces>{
                {"Main", 2, {{1, false}, {2, false}, {3, false}, {4, false}}}}));
  EXPECT_EQ(desktops.spacesForWindow(kOnFourth), (Ids{4}));
  // A window on all desktops is reported with every id there is, while one that names no desktop,
  // or does not exist, gets an empty list.
  EXPECT_EQ(desktops.spacesForWindow(kEverywhere), (Ids{1, 2, 3, 4}));
  EXPECT_EQ(desktops.spacesForWindow(kNowhere), Ids{});
  EXPECT_EQ(desktops.spacesForWindow(kMissing), Ids{});

  // No current desktop: none of them is current.
  auto noCurrent = fourDesktops();
  noCurrent.currentDesktop.reset();
  // The same Desktops object must see the new model, so it has to read the layer on each call and
  // not keep an earlier answer.
  layer->setModel(noCurrent);
  ASSERT_EQ(desktops.managedSpaces().size(), 1u);
  EXPECT_EQ(desktops.managedSpaces()[0].current, 0u);
}

TEST(DesktopsTest, WithoutTheAtomsTheyNeedDesktopsAndFocusAreUnusable) {
  struct Case {
    const char* what;
    std::optional<DesktopModel> model;  // nothing: no layer at all
    bool desktops;
    bool focus;
  };
  // Keeps its atoms, desktops and clients, so only the missing manager can make it unusable.
  auto noManager = fourDesktops();
  noManager.windowManager = false;
  // The two abilities are independent: three of the atoms are needed for desktops and only
  // _NET_ACTIVE_WINDOW for focus, so losing one kind leaves the other working.
  for (const Case& c : std::vector<Case>{
           {"no X display", std::nullopt, false, false},
           {"no window manager", noManager, false, false},
           {"no _NET_NUMBER_OF_DESKTOPS", without(fourDesktops(), EwmhAtom::netNumberOfDesktops),
            false, true},
           {"no _NET_CURRENT_DESKTOP", without(fourDesktops(), EwmhAtom::netCurrentDesktop), false,
            true},
           {"no _NET_WM_DESKTOP", without(fourDesktops(), EwmhAtom::netWmDesktop), false, true},
           {"no _NET_ACTIVE_WINDOW", without(fourDesktops(), EwmhAtom::netActiveWindow), true,
            false},
       }) {
    // Stays null when the case has no model. Desktops accepts a null layer and answers as if there
    // were nothing to manage.
    std::shared_ptr<FakeDesktopLayer> layer;
    if (c.model) {
      layer = std::make_shared<FakeDesktopLayer>();
      layer->setModel(*c.model);
    }
    const Desktops desktops(layer);
    EXPECT_EQ(desktops.desktopsUsable(), c.desktops) << c.what;
    EXPECT_EQ(desktops.focusUsable(), c.focus) << c.what;
    EXPECT_EQ(desktops.managedSpaces().empty(), !c.desktops) << c.what;
    EXPECT_EQ(desktops.spacesForWindow(kOnFourth).empty(), !c.desktops) << c.what;
    // kOnSecond does belong to kPid, so the result depends only on whether focusing is possible.
    EXPECT_EQ(desktops.focus(kPid, kOnSecond), c.focus) << c.what;
    ManualQueue queue;
    std::optional<Desktops::SpaceSwitch> outcome;
    desktops.showSpace(kOnFourth, queue, [&](Desktops::SpaceSwitch s) { outcome = s; });
    // With usable desktops the switch to kOnFourth is still waiting here, as the queue is never
    // advanced. Only the unusable cases have their answer already.
    if (!c.desktops) {
      EXPECT_EQ(outcome, (Desktops::SpaceSwitch{Kind::unknown, {}})) << c.what;
    }
  }
}

TEST(DesktopsTest, ShowSpaceAnswersAtOnceWhenNothingIsToBeDone) {
  struct Case {
    const char* what;
    std::uint32_t window;
    std::optional<std::uint32_t> current;
    Kind kind;
  };
  // Not knowing where to go gives `unknown`, and being there gives `already`; a window on all
  // desktops is always there. Without a current desktop even a window with a valid desktop gives
  // `unknown`, since there is nothing to compare it with.
  for (const Case& c : std::vector<Case>{
           {"a window that does not exist", kMissing, 1, Kind::unknown},
           {"a window that names no desktop", kNowhere, 1, Kind::unknown},
           {"a desktop past the last", kBeyond, 1, Kind::unknown},
           {"on the current desktop", kOnSecond, 1, Kind::already},
           {"on every desktop", kEverywhere, 1, Kind::already},
           {"no current desktop", kOnFourth, std::nullopt, Kind::unknown},
       }) {
    auto layer = std::make_shared<FakeDesktopLayer>();
    auto model = fourDesktops();
    model.currentDesktop = c.current;
    layer->setModel(model);
    ManualQueue queue;
    std::optional<Desktops::SpaceSwitch> outcome;
    Desktops(layer).showSpace(c.window, queue, [&](Desktops::SpaceSwitch s) { outcome = s; });
    // The queue has not been advanced, so the callback must have run inside showSpace itself. The
    // next two checks make sure that no request was sent and no timer was left behind.
    EXPECT_EQ(outcome, (Desktops::SpaceSwitch{c.kind, {}})) << c.what;
    EXPECT_TRUE(layer->requests().empty()) << c.what;
    EXPECT_EQ(queue.manualClock().pendingWakeups(), 0u) << c.what;
  }
}

TEST(DesktopsTest, ShowSpaceAsksForTheDesktopAndAnswersWhenItIsCurrent) {
  auto layer = std::make_shared<FakeDesktopLayer>();
  layer->setModel(fourDesktops());
  ManualQueue queue;
  const Desktops desktops(layer);
  std::optional<Desktops::SpaceSwitch> outcome;
  desktops.showSpace(kOnFourth, queue, [&](Desktops::SpaceSwitch s) { outcome = s; });
  // The request carries the layer's index 3, not the space id 4.
  EXPECT_EQ(layer->requests(), (std::vector<Request>{{Request::Kind::showDesktop, 3}}));
  EXPECT_FALSE(outcome);

  // The queue stays free while the switch waits.
  bool ran = false;
  queue.async([&] { ran = true; });
  // The fake layer only records the request and its current desktop stays at 1, so after 300 ms of
  // polling there is still no answer.
  queue.advance(std::chrono::milliseconds(300));
  EXPECT_TRUE(ran);
  EXPECT_FALSE(outcome);
  auto switched = fourDesktops();
  switched.currentDesktop = 3;
  layer->setModel(switched);
  // The next read, at most one poll later, sees it.
  queue.advance(Desktops::kPollInterval);
  EXPECT_EQ(outcome, (Desktops::SpaceSwitch{Kind::switched, {}}));
  // Once it has answered, the polling stops and leaves no wakeup on the queue.
  EXPECT_EQ(queue.manualClock().pendingWakeups(), 0u);
}

TEST(DesktopsTest, ShowSpaceFailsWhenTheDesktopNeverBecomesCurrent) {
  auto layer = std::make_shared<FakeDesktopLayer>();
  layer->setModel(fourDesktops());
  ManualQueue queue;
  int calls = 0;
  std::optional<Desktops::SpaceSwitch> outcome;
  // This Desktops is a temporary that is gone at the end of the statement, while the polling goes
  // on. The pending work must therefore not depend on that object.
  Desktops(layer).showSpace(kOnFourth, queue, [&](Desktops::SpaceSwitch s) {
    ++calls;
    outcome = s;
  });
  // One millisecond short of the limit there is no answer yet; the next millisecond brings the
  // failure. This pins the limit exactly.
  queue.advance(Desktops::kPollLimit - std::chrono::milliseconds(1));
  EXPECT_FALSE(outcome);
  queue.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(outcome,
            (Desktops::SpaceSwitch{Kind::failed, "Couldn't switch to that window's desktop."}));
  queue.advance(std::chrono::seconds(5));
  // Time goes on well past the limit to show that the callback runs once and is not called again
  // by a later poll.
  EXPECT_EQ(calls, 1);
}

TEST(DesktopsTest, FocusSendsTheActiveWindowRequestOnlyForAClientOfThatProcess) {
  auto layer = std::make_shared<FakeDesktopLayer>();
  layer->setModel(fourDesktops());
  const Desktops desktops(layer);
  // A window that exists is refused under a pid that does not own it, and a window that is no
  // client is refused under any pid. Neither may send a request, which is checked before the valid
  // call.
  EXPECT_FALSE(desktops.focus(kPid + 1, kOnFourth));
  EXPECT_FALSE(desktops.focus(kPid, kMissing));
  EXPECT_TRUE(layer->requests().empty());
  EXPECT_TRUE(desktops.focus(kPid, kOnFourth));
  EXPECT_EQ(layer->requests(), (std::vector<Request>{{Request::Kind::activate, kOnFourth}}));
}

// A bare X server has no window manager: no desktops, nothing to switch to, nothing to focus.
TEST(DesktopsTest, APlainXServerHasNoDesktops) {
  auto opened = XDesktopLayer::open(test::testDisplay(), nullptr);
  if (auto* failure = std::get_if<XUnavailable>(&opened)) {
    throw std::runtime_error(failure->message());
  }
  const Desktops desktops(std::get<std::shared_ptr<XDesktopLayer>>(opened));
  EXPECT_FALSE(desktops.desktopsUsable());
  EXPECT_FALSE(desktops.focusUsable());
  EXPECT_TRUE(desktops.managedSpaces().empty());
  // On this server kOnSecond is just a number, as no window manager lists any clients.
  EXPECT_TRUE(desktops.spacesForWindow(kOnSecond).empty());
  ManualQueue queue;
  std::optional<Desktops::SpaceSwitch> outcome;
  desktops.showSpace(kOnSecond, queue, [&](Desktops::SpaceSwitch s) { outcome = s; });
  // The queue was never advanced, so the answer came during the call.
  EXPECT_EQ(outcome, (Desktops::SpaceSwitch{Kind::unknown, {}}));
  EXPECT_FALSE(desktops.focus(static_cast<std::int32_t>(::getpid()), kOnSecond));
}

}  // namespace
}  // namespace tessaranth
