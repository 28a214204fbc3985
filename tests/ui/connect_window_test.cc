// The connect window over a scripted viewer: its own computers with their lights, details and
// forget confirmation, the nearby list and the pick, the pairing panel's instruction and states as
// the user types, the pairing link that arrives from outside, the keyboard and the frame.

#include "ui/connect_window.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/ui/fake_viewer_port.h"
#include "support/ui/ui_render.h"
#include "ui/computer_row.h"
#include "ui/dot_ring.h"
#include "ui/elided_label.h"
#include "ui/legend.h"
#include "ui/nearby_list.h"
#include "ui/own_computers_list.h"
#include "ui/pairing_panel.h"
#include "ui/panel_divider.h"
#include "ui/quiet_button.h"
#include "ui/relative_phrase.h"
#include "ui/system_mark.h"
#include "ui/vem.h"
#include "ui/vem_button.h"

namespace tessaranth::ui {
namespace {

using testing::FakeViewerPort;
using namespace std::chrono_literals;

// The three ids differ only in their last digit, so code that compares less than the whole id
// would mix the computers up.
const std::string kStudio = "0123456789abcdef0123456789abcde1";
const std::string kBox = "0123456789abcdef0123456789abcde2";
const std::string kAttic = "0123456789abcdef0123456789abcde3";
// The two links differ in name, address and the o=linux part. Only the first one says which system
// the computer runs, and the instruction tests turn on that.
const std::string kLinuxLink =
    "tessaranth://pair?id=00112233445566778899aabbccddeeff&n=Box&a=192.168.1.40&o=linux";
const std::string kMacLink =
    "tessaranth://pair?id=00112233445566778899aabbccddeeff&n=Studio&a=192.168.1.41";

// Layout items can be spacers or nested layouts, for which widget() is null, so the pointer is
// checked before the cast.
int dividersIn(const Panel& panel) {
  int count = 0;
  for (int i = 0; i < panel.contentLayout()->count(); ++i) {
    QWidget* item = panel.contentLayout()->itemAt(i)->widget();
    if (item && dynamic_cast<PanelDivider*>(item)) ++count;
  }
  return count;
}

// The sentence is spelled out here instead of being read from the panel, so a change of its
// wording has to be made in both places.
QString generalInstruction() {
  return QStringLiteral(
      "A Mac shows an 8-character code in its Vembarlow window; a Linux computer shows one in its "
      "Vembarlow window or prints one with vembarlow-host pair. Pick it under Nearby and type the "
      "code, or paste its pairing link here. Elsewhere (another network, a VPN): its address and "
      "the code.");
}

// The variant for when browsing has failed. It doesn't mention Nearby, because nothing can be
// picked there.
QString noBrowsingInstruction() {
  return QStringLiteral(
      "A Mac shows an 8-character code in its Vembarlow window; a Linux computer shows one in its "
      "Vembarlow window or prints one with vembarlow-host pair. Paste its pairing link here, or "
      "type its address and the code.");
}

// Takes the first sentence from HostSystem and leaves the ending to the caller, since a pick and a
// link end differently. It asks the GNOME system, and a Linux computer without a known desktop is
// expected to give the same words.
QString linuxHint(const std::string& name) {
  return QString::fromStdString(HostSystem::gnome().pairingHint(name));
}

// New rows show on a later pass of the event loop, and the window fits them on the one after.
void settle() {
  // Two passes are needed as described above; the other two are slack for work that queues more
  // work.
  for (int i = 0; i < 4; ++i) QApplication::processEvents();
}

// Runs a real window over a scripted viewer. Tests assign to viewer.state() and mostly read the
// window straight afterwards, so labels and rows must follow a change at once; only sizes,
// positions and Tab order wait for settle(). Time is the queue's own clock, which a test moves
// with advance().
class ConnectWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<ConnectWindow>(viewer, *viewer.queue);
    window->show();
    QApplication::processEvents();
  }
  void TearDown() override {
    // The window goes first, and the event loop then runs while the viewer still exists, so that
    // anything the window left queued finds its viewer alive.
    window.reset();
    QApplication::processEvents();
  }

  OwnComputersList& own() const { return window->ownComputers(); }
  NearbyList& nearby() const { return window->nearbyList(); }
  PairingPanel& panel() const { return window->pairingPanel(); }
  // The fake queue's clock, not the system's, so phrases such as "Last linked" come out the same
  // in the test and in the window.
  WallTime now() const { return viewer.queue->clock().wallNow(); }
  std::vector<QString> ownNames() const {
    std::vector<QString> names;
    for (ComputerRow* row : own().rows()) names.push_back(row->name());
    return names;
  }
  std::vector<QString> nearbyNames() const {
    std::vector<QString> names;
    for (ComputerRow* row : nearby().rows()) names.push_back(row->name());
    return names;
  }

  // Declared before the window because the window is built on it and on its queue. Members are
  // destroyed in reverse order, so the viewer outlives the window.
  FakeViewerPort viewer;
  std::unique_ptr<ConnectWindow> window;
};

// Being nearby wins over presence, and presence over the last link. A computer found on the
// network is green even if its presence says offline. One that is only online is teal, and the
// rest are unlit and fall back to when they were last linked.
TEST_F(ConnectWindowTest, OwnComputersLightAndDetailFollowNearbyThenPresence) {
  const WallTime threeDaysAgo = now() - 72h;
  const QString ago = relativePhrase(threeDaysAgo, now());
  const QString offline = QStringLiteral("Offline (asleep, or Vembarlow isn't running) · ");
  // An empty presence means that the map has no entry for the host, which is not the same as an
  // entry saying false: only the latter adds the "Offline" words to the detail.
  const struct {
    const char* what;
    bool nearby;
    std::optional<bool> presence;
    std::optional<WallTime> lastLinked;
    QColor light;
    bool lit;
    QString detail;
  } cases[] = {
      {"nearby and online", true, true, {}, Vem::green(), true, "On this network"},
      {"nearby and offline", true, false, threeDaysAgo, Vem::green(), true, "On this network"},
      {"online", false, true, threeDaysAgo, Vem::teal(), true, "Online · reachable from anywhere"},
      {"offline, never linked", false, false, {}, Vem::ink3(), false, offline + "Paired"},
      {"offline, linked before", false, false, threeDaysAgo, Vem::ink3(), false,
       offline + "Last linked " + ago},
      {"no entry, linked before",
       false,
       {},
       threeDaysAgo,
       Vem::ink3(),
       false,
       "Last linked " + ago},
      {"no entry, never linked", false, {}, {}, Vem::ink3(), false, "Paired"},
  };
  for (const auto& c : cases) {
    // Each case replaces hosts, nearby and presence as a whole, so nothing carries over from the
    // case before.
    viewer.state().hosts = {FakeViewerPort::host(kStudio, "Studio", {}, {}, c.lastLinked)};
    std::vector<NearbyComputer> found;
    if (c.nearby) found.push_back(FakeViewerPort::computer(kStudio, "Studio"));
    viewer.state().nearby = found;
    std::map<std::string, bool> presence;
    if (c.presence) presence[kStudio] = *c.presence;
    viewer.state().presence = presence;
    ASSERT_EQ(own().rows().size(), 1u) << c.what;
    const ComputerRow& row = *own().rows().front();
    EXPECT_EQ(row.lightColor(), c.light) << c.what;
    EXPECT_EQ(row.isLit(), c.lit) << c.what;
    EXPECT_EQ(row.detail(), c.detail) << c.what;
  }
}

// A divider stands between rows, not after each: none for an empty list or a single row, one for
// two.
TEST_F(ConnectWindowTest, OwnRowsOpenOrShowWithOneDividerBetweenTwo) {
  EXPECT_EQ(own().emptyText(), "None yet. Pair one below: it stays paired.");
  EXPECT_TRUE(own().rows().empty());
  EXPECT_EQ(dividersIn(own()), 0);

  viewer.state().hosts = {FakeViewerPort::host(kStudio, "Studio")};
  EXPECT_EQ(own().emptyText(), "");
  EXPECT_EQ(dividersIn(own()), 0);

  viewer.state().hosts = {FakeViewerPort::host(kStudio, "Studio"),
                          FakeViewerPort::host(kBox, "Box", "linux", "gnome")};
  // The button's label follows the set of open ids: Box is in it and reads "Show", while Studio
  // still reads "Connect".
  viewer.state().open = {kBox};
  ASSERT_EQ(own().rows().size(), 2u);
  EXPECT_EQ(dividersIn(own()), 1);
  EXPECT_EQ(own().openButtons()[0]->label(), "Connect");
  EXPECT_EQ(own().openButtons()[1]->label(), "Show");
  EXPECT_TRUE(own().openButtons()[0]->isPrimary());
  EXPECT_FALSE(own().rows()[0]->mark().shows());
  EXPECT_TRUE(own().rows()[1]->mark().shows());
  EXPECT_EQ(own().forgetButtons()[1]->toolTip(), "This computer forgets Box; pair again to undo");

  // Clicked in reverse order so that the recorded ids show which button belongs to which row.
  // "Show" asks the viewer to open the computer just as "Connect" does.
  own().openButtons()[1]->click();
  own().openButtons()[0]->click();
  EXPECT_EQ(viewer.opens,
            (std::vector<std::pair<std::string, bool>>{{kBox, true}, {kStudio, true}}));
  // The fake marks the opened one, and its button follows.
  EXPECT_EQ(own().openButtons()[0]->label(), "Show");
}

// The name contains markup on purpose: both texts of the confirmation must show it as written.
TEST_F(ConnectWindowTest, ForgetAsksFirstAndOnlyForgetForgets) {
  viewer.state().hosts = {FakeViewerPort::host(kStudio, "Studio"),
                          FakeViewerPort::host(kBox, "<b>Box</b>")};
  viewer.state().presence = {{kBox, true}};

  const struct {
    // Cancel has to come first. It leaves the row in place, so the second round finds the same
    // computer at the end of the list; after Forget the last row would be Studio.
    const char* button;
    bool forgets;
  } cases[] = {{"Cancel", false}, {"Forget", true}};
  for (const auto& c : cases) {
    own().forgetButtons().back()->click();
    QMessageBox* box = own().confirmation();
    ASSERT_NE(box, nullptr) << c.button;
    ASSERT_TRUE(window->forgetting().has_value());
    EXPECT_EQ(window->forgetting()->id, kBox);
    EXPECT_EQ(box->text(), "Forget <b>Box</b>?");
    EXPECT_EQ(box->informativeText(), "To view it again, pair with a new code from <b>Box</b>.");
    // QMessageBox has no accessor for the label of its informative text, so it is looked up by the
    // object name Qt gives it. A change of that name in Qt would fail the assertion below, not the
    // product.
    auto* message = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(message, nullptr);
    // text() would return the tags unchanged in either format, so the format is what proves that
    // they are not rendered.
    EXPECT_EQ(message->textFormat(), Qt::PlainText);

    QPushButton* pressed = nullptr;
    // The button is found by the words the user sees, so the test also fixes the labels of the two
    // choices.
    for (QAbstractButton* button : box->buttons()) {
      if (button->text() == QString::fromUtf8(c.button))
        pressed = static_cast<QPushButton*>(button);
    }
    ASSERT_NE(pressed, nullptr) << c.button;
    pressed->click();
    // Lets the closing of the box run to its end before the request and the confirmation are
    // checked for being gone.
    QApplication::processEvents();
    EXPECT_FALSE(window->forgetting().has_value()) << c.button;
    EXPECT_EQ(own().confirmation(), nullptr) << c.button;
    EXPECT_EQ(viewer.forgets.size(), c.forgets ? 1u : 0u) << c.button;
  }
  EXPECT_EQ(viewer.forgets, std::vector<std::string>{kBox});
  EXPECT_EQ(ownNames(), std::vector<QString>{"Studio"});
  // Forgetting also drops the computer's presence entry; otherwise its online state would remain
  // for an id that is no longer paired.
  EXPECT_TRUE(viewer.state().presence->empty());
}

TEST_F(ConnectWindowTest, DismissingTheConfirmationForgetsNothing) {
  viewer.state().hosts = {FakeViewerPort::host(kStudio, "Studio")};
  own().forgetButtons().front()->click();
  ASSERT_NE(own().confirmation(), nullptr);
  // Escape must have the same effect as Cancel: the pending request is cleared and the viewer is
  // not asked to forget.
  QTest::keyClick(own().confirmation(), Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_FALSE(window->forgetting().has_value());
  EXPECT_TRUE(viewer.forgets.empty());
}

// Matching goes by id alone. A paired host with another name still removes its nearby computer,
// and a host that merely shares a name removes none.
TEST_F(ConnectWindowTest, UnpairedKeepsNearbysOrderAndDropsPairedIdsWhateverTheNames) {
  const auto a = FakeViewerPort::computer(kStudio, "Studio");
  const auto b = FakeViewerPort::computer(kBox, "Box", HostSystem::gnome());
  const auto c = FakeViewerPort::computer(kAttic, "Attic");
  // The ids of a case say which computers remain, not in what order. One case pairs an id that is
  // kAttic with a digit added, so an id that only begins the same must not count as equal.
  const struct {
    const char* what;
    std::vector<ViewerHost> hosts;
    std::vector<std::string> ids;
  } cases[] = {
      {"nothing paired", {}, {kStudio, kBox, kAttic}},
      {"the middle one paired under another name",
       {FakeViewerPort::host(kBox, "Renamed")},
       {kStudio, kAttic}},
      {"a paired host named like a nearby one",
       {FakeViewerPort::host(kAttic + "0", "Studio")},
       {kStudio, kBox, kAttic}},
      {"all paired",
       {FakeViewerPort::host(kAttic, "x"), FakeViewerPort::host(kStudio, "y"),
        FakeViewerPort::host(kBox, "z")},
       {}},
  };
  for (const auto& test : cases) {
    std::vector<std::string> ids;
    for (const auto& computer : NearbyList::unpaired({c, a, b}, test.hosts)) {
      ids.push_back(computer.id);
    }
    // Puts the case's ids into the order of the input. With Box paired, the ids Studio and Attic
    // become Attic, Studio, because the input starts with Attic.
    std::vector<std::string> expected;
    // In nearby's order: c, a, b.
    for (const auto& id : {kAttic, kStudio, kBox}) {
      if (std::find(test.ids.begin(), test.ids.end(), id) != test.ids.end()) expected.push_back(id);
    }
    EXPECT_EQ(ids, expected) << test.what;
  }
}

TEST_F(ConnectWindowTest, NearbyListsTheUnpairedOrSaysWhyNone) {
  // Nothing found yet and everything found already paired are different situations with different
  // sentences; both leave the list without rows.
  EXPECT_EQ(nearby().emptyText(), "Looking for computers with Vembarlow on this network…");
  viewer.state().hosts = {FakeViewerPort::host(kStudio, "Studio")};
  viewer.state().nearby = {FakeViewerPort::computer(kStudio, "Studio")};
  EXPECT_EQ(nearby().emptyText(), "Every computer nearby is paired.");
  EXPECT_TRUE(nearby().rows().empty());

  viewer.state().nearby = {FakeViewerPort::computer(kAttic, "Attic"),
                           FakeViewerPort::computer(kStudio, "Studio"),
                           FakeViewerPort::computer(kBox, "Box", HostSystem::gnome())};
  EXPECT_EQ(nearby().emptyText(), "");
  // Studio sits between the two in the input and is paired, so it drops out while the others keep
  // their order.
  EXPECT_EQ(nearbyNames(), (std::vector<QString>{"Attic", "Box"}));
  EXPECT_EQ(dividersIn(nearby()), 1);
  EXPECT_TRUE(nearby().rows()[1]->mark().shows());
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(nearby().rows()[i]->lightColor(), Vem::green());
    EXPECT_TRUE(nearby().rows()[i]->isLit());
    EXPECT_EQ(nearby().buttons()[i]->label(), "Pair…");
  }
}

// Without browsing (no Avahi daemon) nothing can turn up under Nearby: neither the list nor the
// pairing panel sends the user there, and both come back when browsing works again.
TEST_F(ConnectWindowTest, WhileBrowsingFailsNothingSendsTheUserToNearby) {
  const QString looking = "Looking for computers with Vembarlow on this network…";
  const QString cannotLook =
      "This computer can't look for computers on this network. Pair one with its pairing link or "
      "address below.";
  const QString allPaired = "Every computer nearby is paired.";
  // The order of the cases matters: the second shows recovery from the first, and the fourth from
  // the third.
  const struct {
    const char* what;
    bool failed;
    bool pairedNearby;
    QString empty;
    QString instruction;
  } cases[] = {
      {"browsing failed", true, false, cannotLook, noBrowsingInstruction()},
      {"browsing works again", false, false, looking, generalInstruction()},
      {"failed after finding a paired computer", true, true, allPaired, noBrowsingInstruction()},
      {"works, with a paired computer", false, true, allPaired, generalInstruction()},
  };
  viewer.state().hosts = {FakeViewerPort::host(kStudio, "Studio")};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<NearbyComputer> found;
    if (c.pairedNearby) found.push_back(FakeViewerPort::computer(kStudio, "Studio"));
    viewer.state().nearby = found;
    // The list and the panel react differently. If a paired computer was already found, the list
    // keeps saying that all are paired even after browsing fails, while the panel's instruction
    // depends on the failure alone.
    viewer.state().browsingFailed = c.failed;
    EXPECT_EQ(nearby().emptyText(), c.empty);
    EXPECT_EQ(panel().instruction(), c.instruction);
  }
  // A link that names its system keeps its own sentence.
  viewer.state().browsingFailed = true;
  QTest::keyClicks(&panel().linkField(), QString::fromStdString(kLinuxLink));
  EXPECT_EQ(panel().instruction(),
            linuxHint("that computer") + " Type it here if the link doesn't carry it.");
}

TEST_F(ConnectWindowTest, PairOnANearbyRowPicksItClearsTheLinkAndFocusesTheCode) {
  viewer.state().nearby = {FakeViewerPort::computer(kAttic, "Attic"),
                           FakeViewerPort::computer(kBox, "Box", HostSystem::gnome())};
  // Puts something in the link field first, so that the empty link after the pick proves that
  // picking clears it.
  QTest::keyClicks(&panel().linkField(), "192.168.1.9");
  nearby().buttons()[1]->click();

  ASSERT_TRUE(window->picked().has_value());
  EXPECT_EQ(window->picked()->id, kBox);
  EXPECT_EQ(window->link(), "");
  EXPECT_TRUE(window->codeFocused());
  EXPECT_EQ(nearby().rows()[1]->lightColor(), Vem::amber());
  // Only the picked row changes its light, label and button kind; the other row has to stay green
  // with a primary "Pair…" button.
  EXPECT_EQ(nearby().buttons()[1]->label(), "Picked");
  EXPECT_EQ(nearby().buttons()[1]->kind(), VemButton::Kind::neutral);
  EXPECT_EQ(nearby().rows()[0]->lightColor(), Vem::green());
  EXPECT_EQ(nearby().buttons()[0]->label(), "Pair…");
  EXPECT_TRUE(nearby().buttons()[0]->isPrimary());
  // The link field gives way to the picked computer's name and "Another computer".
  EXPECT_TRUE(panel().linkField().isHidden() || !panel().linkField().isVisibleTo(window.get()));
  EXPECT_EQ(panel().shownPickedName(), "PAIRING WITH BOX");

  // "Picked" again changes nothing visible, but focuses the code field again.
  panel().anotherButton().setFocus();
  nearby().buttons()[1]->click();
  EXPECT_TRUE(window->codeFocused());
  EXPECT_EQ(nearby().buttons()[1]->label(), "Picked");

  // The picked computer goes away from the list; the pick stays until "Another computer".
  viewer.state().nearby = {FakeViewerPort::computer(kAttic, "Attic")};
  // The pick is held apart from the list, so a computer that drops off the network for a moment
  // doesn't undo what the user chose.
  EXPECT_EQ(window->picked()->id, kBox);
  panel().anotherButton().click();
  EXPECT_FALSE(window->picked().has_value());
  EXPECT_TRUE(panel().linkField().isVisibleTo(window.get()));
  EXPECT_EQ(panel().shownPickedName(), "");
}

TEST_F(ConnectWindowTest, InstructionFollowsThePickAndTheLinkAsItIsTyped) {
  EXPECT_EQ(panel().instruction(), generalInstruction());

  // A case either picks a computer or types a link, not both. A picked Mac is asked for by name,
  // whereas a link without a system, or a plain address, leaves the general sentence.
  const struct {
    const char* what;
    std::optional<NearbyComputer> pick;
    std::string typed;
    QString instruction;
  } cases[] = {
      {"a picked Linux computer", FakeViewerPort::computer(kBox, "Box", HostSystem::gnome()), "",
       linuxHint("Box") + " Type it here."},
      {"a picked Linux computer without a desktop",
       FakeViewerPort::computer(kBox, "Box", HostSystem::from("linux", {})), "",
       linuxHint("Box") + " Type it here."},
      {"a picked Mac", FakeViewerPort::computer(kStudio, "Studio"), "",
       "Type the code Studio shows in its Vembarlow window."},
      {"a link whose system is linux",
       {},
       kLinuxLink,
       linuxHint("that computer") + " Type it here if the link doesn't carry it."},
      {"the same link, its system upper-cased",
       {},
       kMacLink + "&o=LINUX",
       linuxHint("that computer") + " Type it here if the link doesn't carry it."},
      {"a Mac's link", {}, kMacLink, generalInstruction()},
      {"an address", {}, "192.168.1.40", generalInstruction()},
  };
  for (const auto& c : cases) {
    // The window is shared by all cases, so pick and link are cleared before each one.
    panel().clearPick();
    panel().linkField().clear();
    // A pick hides the link field, but the cases with a pick type an empty string, so no key is
    // sent to a hidden field.
    if (c.pick) panel().pick(*c.pick);
    // Typed one key at a time, as a user would.
    QTest::keyClicks(&panel().linkField(), QString::fromStdString(c.typed));
    EXPECT_EQ(panel().instruction(), c.instruction) << c.what;
  }
  // Clearing the field brings the general sentence back at once.
  panel().linkField().selectAll();
  QTest::keyClick(&panel().linkField(), Qt::Key_Backspace);
  EXPECT_EQ(panel().instruction(), generalInstruction());
}

TEST_F(ConnectWindowTest, FieldsTakeTextAsTyped) {
  QTest::keyClicks(&panel().codeField(), "k7mx-3q pa!");
  EXPECT_EQ(window->code(), "k7mx-3q pa!");
  // Longer than the 32767 characters a QLineEdit accepts by default. The link would come back cut
  // short if the panel left that limit in place.
  const std::string longLink = kMacLink + "&c=" + std::string(40000, 'x');
  panel().linkField().setText(QString::fromStdString(longLink));
  EXPECT_EQ(window->link(), longLink);
  // A validator or an input mask would refuse or reshape keys as they are typed. The code above,
  // with its lower case, space and exclamation mark, has to arrive untouched.
  EXPECT_EQ(panel().codeField().validator(), nullptr);
  EXPECT_TRUE(panel().codeField().inputMask().isEmpty());
  EXPECT_FALSE(panel().codeField().hasFrame());
  EXPECT_FALSE(panel().linkField().hasFrame());
  EXPECT_EQ(panel().codeField().placeholderText(), "Code  XXXX-XXXX");
  EXPECT_EQ(panel().linkField().placeholderText(), "Pairing link or address");
  // The fixed width belongs to the box around the field, not to the frameless field inside it.
  EXPECT_EQ(panel().codeField().parentWidget()->width(), PairingPanel::kCodeWidth);
}

// A screen reader names each field by the words its placeholder shows, not just "text".
TEST_F(ConnectWindowTest, TheFieldsHaveTheNamesTheirPlaceholdersShow) {
  const struct {
    QLineEdit* field;
    QString name;
  } fields[] = {{&panel().linkField(), "Pairing link or address"}, {&panel().codeField(), "Code"}};
  for (const auto& f : fields) {
    SCOPED_TRACE(f.name.toStdString());
    // Checked as a beginning only, because the code field's placeholder goes on with a pattern,
    // "XXXX-XXXX", that is not part of its name.
    EXPECT_TRUE(f.field->placeholderText().startsWith(f.name));
    QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(f.field);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->role(), QAccessible::EditableText);
    EXPECT_EQ(shown->text(QAccessible::Name), f.name);
  }
}

// The states of the pairing panel as the user meets them, driven by typing and Return.
TEST_F(ConnectWindowTest, PairingStatesThroughTypingAndReturn) {
  const std::string kRefusal =
      "Pick a computer under Nearby, or paste its pairing link or address.";
  const std::string kFailure = "The other computer refused the code.";
  // The answer holds the outcome, the sentence and the delay before it arrives. A delay of zero is
  // answered at once, so that case has no running state to look at.
  const struct {
    const char* what;
    FakeViewerPort::Answer answer;
    std::string link;
    bool pick;
    bool paired;
    std::string error;
  } cases[] = {
      {"refused at once", {false, kRefusal, Duration::zero()}, "", false, false, kRefusal},
      {"a link that pairs", {true, "", 2s}, "192.168.1.40", false, true, ""},
      {"a pick that pairs", {true, "", 2s}, "", true, true, ""},
      {"an attempt that fails", {false, kFailure, 2s}, "192.168.1.40", false, false, kFailure},
      {"a pick that fails", {false, kFailure, 2s}, "", true, false, kFailure},
  };
  const NearbyComputer box = FakeViewerPort::computer(kBox, "Box", HostSystem::gnome());
  for (const auto& c : cases) {
    panel().clearPick();
    panel().linkField().clear();
    panel().codeField().clear();
    // Forgets the earlier attempts, so that the count of one below belongs to this case.
    viewer.pairs.clear();
    // Set before Return is pressed, because the viewer answers the attempt with whatever is in
    // place.
    viewer.answer = c.answer;
    QTest::keyClicks(&panel().linkField(), QString::fromStdString(c.link));
    if (c.pick) panel().pick(box);
    // Nothing to pair with: "Pair" is off, but Return in the code field still asks.
    EXPECT_EQ(panel().pairButton().isEnabled(), !c.link.empty() || c.pick) << c.what;
    QTest::keyClicks(&panel().codeField(), "abcd-1234");
    QTest::keyClick(&panel().codeField(), Qt::Key_Return);

    ASSERT_EQ(viewer.pairs.size(), 1u) << c.what;
    EXPECT_EQ(viewer.pairs[0].link, c.link) << c.what;
    EXPECT_EQ(viewer.pairs[0].code, "abcd-1234") << c.what;
    EXPECT_EQ(viewer.pairs[0].nearby.has_value(), c.pick) << c.what;
    // Everything in this block happens while the attempt is open. The fake clock stands still
    // until advance(), so the running state can be checked without a race.
    if (c.answer.delay > Duration::zero()) {
      EXPECT_EQ(panel().pairButton().label(), "Pairing…") << c.what;
      EXPECT_FALSE(panel().pairButton().isEnabled()) << c.what;
      EXPECT_TRUE(panel().ring().isVisibleTo(window.get())) << c.what;
      EXPECT_TRUE(panel().ringRuns()) << c.what;
      // While it runs neither Return nor the button starts another.
      QTest::keyClick(&panel().codeField(), Qt::Key_Return);
      panel().pairButton().click();
      // The third way in: calling pair() directly bypasses the disabled button, so the panel
      // itself has to refuse a second attempt.
      panel().pair();
      EXPECT_EQ(viewer.pairs.size(), 1u) << c.what;
      // Moves the clock by exactly the delay, which delivers the answer and ends the running
      // state.
      viewer.queue->advance(c.answer.delay);
    }
    EXPECT_EQ(panel().pairButton().label(), "Pair") << c.what;
    EXPECT_FALSE(panel().ring().isVisibleTo(window.get())) << c.what;
    EXPECT_FALSE(panel().ringRuns()) << c.what;
    EXPECT_EQ(panel().error(), QString::fromStdString(c.error)) << c.what;
    if (c.paired) {
      // Success clears the fields and the pick: the code is not kept once it has served.
      EXPECT_EQ(window->link(), "") << c.what;
      EXPECT_EQ(window->code(), "") << c.what;
      EXPECT_FALSE(window->picked().has_value()) << c.what;
      EXPECT_TRUE(panel().linkField().isVisibleTo(window.get())) << c.what;
    } else {
      // A failed attempt keeps the link, the code and the pick, so the user can correct one of
      // them without entering everything again.
      EXPECT_EQ(window->link(), c.link) << c.what;
      EXPECT_EQ(window->code(), "abcd-1234") << c.what;
      EXPECT_EQ(window->picked().has_value(), c.pick) << c.what;
    }
  }
  // The next attempt clears the old sentence as it starts.
  viewer.answer = {true, "", 2s};
  panel().pairButton().click();
  EXPECT_EQ(panel().error(), "");
  // Lets the attempt finish, so that none is open when the fixture is taken down.
  viewer.queue->advance(2s);
}

TEST_F(ConnectWindowTest, TheRingGoesRoundOnceEvery1Point2Seconds) {
  // The attempt must outlast the measurements below, which use 2.4 seconds: four steps of 300 ms
  // and one of 1200 ms.
  viewer.answer = {true, "", 10s};
  panel().linkField().setText(QStringLiteral("192.168.1.40"));
  panel().pair();
  ASSERT_TRUE(panel().ringRuns());
  const DotRing::Values& values = panel().ring().values();
  EXPECT_TRUE(values.travelling);
  EXPECT_EQ(values.dots, 24);
  EXPECT_EQ(values.color, Vem::amber());
  EXPECT_EQ(panel().ring().size(), QSize(22, 22));

  std::vector<double> phases;
  // Samples the phase before each step, so neighbouring samples are 300 ms apart: a quarter of a
  // 1200 ms turn, hence the 0.25 below.
  for (int frame = 0; frame < 4; ++frame) {
    phases.push_back(panel().ring().values().phase);
    viewer.queue->advance(300ms);
  }
  // How far the dot went from `from` to `to`, as a fraction of a turn.
  const auto travelled = [](double from, double to) {
    // The phase wraps at the end of a turn, and adding 2 keeps the difference positive. From 0.9
    // to 0.15 gives 1.25, whose remainder is 0.25.
    const double d = std::fmod(to - from + 2, 1.0);
    // Treats almost a whole turn as a tiny step back: 0.9995 becomes -0.0005. Otherwise rounding
    // could make "back where it was" read as nearly 1.
    return d > 0.999 ? d - 1 : d;
  };
  for (std::size_t i = 1; i < phases.size(); ++i) {
    EXPECT_NEAR(travelled(phases[i - 1], phases[i]), 0.25, 0.02) << i;
  }
  // A full turn later it is where it was.
  const double before = panel().ring().values().phase;
  viewer.queue->advance(1200ms);
  EXPECT_NEAR(travelled(before, panel().ring().values().phase), 0, 0.02);

  // Brings the total to 12.4 seconds, past the 10 second answer, so the attempt is over and the
  // ring must stop and hide.
  viewer.queue->advance(10s);
  EXPECT_FALSE(panel().ringRuns());
  EXPECT_FALSE(panel().ring().isVisibleTo(window.get()));
}

// A link from outside can come while the window is open or closed. Either way it ends up in the
// link field and the viewer's prefill is emptied.
TEST_F(ConnectWindowTest, APairingLinkFromOutsideIsTakenOnShowAndOnEachChange) {
  viewer.state().nearby = {FakeViewerPort::computer(kBox, "Box", HostSystem::gnome())};
  nearby().buttons()[0]->click();
  ASSERT_TRUE(window->picked().has_value());

  // While the window is open: the link replaces the pick, and is taken once.
  viewer.handle(kLinuxLink);
  EXPECT_EQ(window->link(), kLinuxLink);
  EXPECT_FALSE(window->picked().has_value());
  // The window empties the prefill when it takes it. If it stayed, the next show would put the
  // same link back over whatever the user had typed since.
  EXPECT_EQ(viewer.state().prefill.get(), std::nullopt);
  EXPECT_EQ(nearby().buttons()[0]->label(), "Pair…");

  // Another one arrives while the window is closed; the next show has it.
  window->close();
  // Empties the field so that the link found after show() can only have come from the prefill.
  panel().linkField().clear();
  viewer.state().prefill = std::optional<std::string>(kMacLink);
  window->show();
  EXPECT_EQ(window->link(), kMacLink);
  EXPECT_EQ(viewer.state().prefill.get(), std::nullopt);
}

TEST_F(ConnectWindowTest, PairAgainFillsTheHostsAddressAndWaitsForTheCode) {
  viewer.state().nearby = {FakeViewerPort::computer(kBox, "Box", HostSystem::gnome())};
  nearby().buttons()[0]->click();
  // Code typed for the picked computer. It must not survive the switch to another address, where
  // it would be sent to the wrong computer.
  QTest::keyClicks(&panel().codeField(), "OLDCODE1");

  // While the window is open: the address replaces the pick, the old code goes, and the code
  // field has the keyboard.
  window->activateWindow();
  viewer.state().pairAgain = std::optional<std::string>("192.168.1.20:52701");
  EXPECT_EQ(window->link(), "192.168.1.20:52701");
  EXPECT_FALSE(window->picked().has_value());
  EXPECT_EQ(window->code(), "");
  EXPECT_TRUE(window->codeFocused());
  EXPECT_EQ(viewer.state().pairAgain.get(), std::nullopt);

  // Asked while the window is closed: the next show has it.
  window->close();
  panel().linkField().clear();
  // An IPv6 address with a zone and a port, to show that brackets, percent sign and colons reach
  // the field unchanged.
  viewer.state().pairAgain = std::optional<std::string>("[fe80::1%eth0]:52702");
  window->show();
  EXPECT_EQ(window->link(), "[fe80::1%eth0]:52702");
  EXPECT_TRUE(window->codeFocused());
  EXPECT_EQ(viewer.state().pairAgain.get(), std::nullopt);

  // Pairing then goes to that address and port with the code typed.
  QTest::keyClicks(&panel().codeField(), "ABCD2345");
  panel().pair();
  ASSERT_EQ(viewer.pairs.size(), 1u);
  EXPECT_EQ(viewer.pairs[0].link, "[fe80::1%eth0]:52702");
  EXPECT_EQ(viewer.pairs[0].code, "ABCD2345");
  // The earlier pick is gone, so the attempt carries only the address. A leftover pick would name
  // a second target beside it.
  EXPECT_EQ(viewer.pairs[0].nearby, std::nullopt);
}

// Closing only hides the window. The pick and a half-typed code are still there when it is shown
// again.
TEST_F(ConnectWindowTest, EscapeClosesAndTheNextShowKeepsTheViewState) {
  EXPECT_EQ(window->windowTitle(), "Connect to a Computer");
  viewer.state().nearby = {FakeViewerPort::computer(kBox, "Box")};
  nearby().buttons()[0]->click();
  QTest::keyClicks(&panel().codeField(), "ABCD");
  QTest::keyClick(&panel().codeField(), Qt::Key_Escape);
  EXPECT_FALSE(window->isVisible());
  window->show();
  EXPECT_EQ(window->picked()->id, kBox);
  EXPECT_EQ(window->code(), "ABCD");
}

TEST_F(ConnectWindowTest, TabRunsFromTheFieldsToPairThenTheRowsButtons) {
  viewer.state().hosts = {FakeViewerPort::host(kStudio, "Studio")};
  viewer.state().nearby = {FakeViewerPort::computer(kBox, "Box")};
  // Text in the link field enables "Pair"; Tab skips a disabled button, and the expected order
  // below would not hold.
  panel().linkField().setText(QStringLiteral("192.168.1.40"));
  // The new rows become visible on a later pass of the event loop, and Tab passes over hidden
  // widgets.
  settle();
  window->activateWindow();
  QApplication::setActiveWindow(window.get());
  panel().linkField().setFocus(Qt::TabFocusReason);
  // The order differs from the layout: the pairing fields and "Pair" come before the buttons of
  // the lists, although the panel stands below them.
  const std::vector<QWidget*> expected = {
      &panel().codeField(),     &panel().pairButton(), own().openButtons()[0],
      own().forgetButtons()[0], nearby().buttons()[0],
  };
  for (QWidget* next : expected) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), next);
  }

  // With a pick, "Another computer" stands where the link field was.
  nearby().buttons()[0]->click();
  EXPECT_EQ(QApplication::focusWidget(), &panel().codeField());
  // Goes backwards from the code field, which shows that "Another computer" has taken the link
  // field's place in the chain.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget(), &panel().anotherButton());
}

// Every control of the window that Tab can reach, whatever order the chain gives them.
std::vector<QWidget*> tabStops(const ConnectWindow& window) {
  std::vector<QWidget*> stops;
  // findChildren() follows the object tree, not the Tab chain, so the result says which controls
  // there are but nothing about their order.
  for (QWidget* widget : window.findChildren<QWidget*>()) {
    // The conditions under which Qt stops at a widget on Tab: its policy allows it, it is enabled
    // and it is not hidden within the window.
    if ((widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled() &&
        widget->isVisibleTo(&window)) {
      stops.push_back(widget);
    }
  }
  return stops;
}

// Doesn't use the fixture: each case builds its own viewer and window, so no focus or Tab order is
// left over from another case.
TEST(ConnectWindowKeyboardTest, TabAndShiftTabGoRoundEveryControlBackToTheFirst) {
  // A case with `picked` needs `listed` as well, because the pick is made by clicking the first
  // nearby row's button.
  struct Case {
    const char* name;
    bool listed;  // a paired host and a nearby computer, each with its row's buttons
    bool typed;   // a link in the field, so that "Pair" is enabled
    bool picked;  // "Another computer" stands where the link field was
  };
  const std::vector<Case> cases = {
      {"empty lists, Pair disabled", false, false, false},
      {"empty lists, Pair enabled", false, true, false},
      {"rows, Pair disabled", true, false, false},
      {"rows, Pair enabled", true, true, false},
      {"rows and a pick", true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeViewerPort viewer;
    ConnectWindow window(viewer, *viewer.queue);
    window.show();
    QApplication::setActiveWindow(&window);
    if (c.listed) {
      viewer.state().hosts = {FakeViewerPort::host(kStudio, "Studio")};
      viewer.state().nearby = {FakeViewerPort::computer(kBox, "Box")};
    }
    PairingPanel& panel = window.pairingPanel();
    if (c.typed) QTest::keyClicks(&panel.linkField(), "192.168.1.40");
    if (c.picked) window.nearbyList().buttons()[0]->click();
    settle();
    // Checks that the setup reached the state the case describes; the expected order is built from
    // this button's state.
    ASSERT_EQ(panel.pairButton().isEnabled(), c.typed || c.picked);

    // The order a user should meet: link field or "Another computer", code, "Pair" if enabled,
    // then the buttons of the paired row and of the nearby row.
    std::vector<QWidget*> order = {
        c.picked ? static_cast<QWidget*>(&panel.anotherButton()) : &panel.linkField(),
        &panel.codeField()};
    if (panel.pairButton().isEnabled()) order.push_back(&panel.pairButton());
    if (c.listed) {
      order.push_back(window.ownComputers().openButtons()[0]);
      order.push_back(window.ownComputers().forgetButtons()[0]);
      order.push_back(window.nearbyList().buttons()[0]);
    }
    std::vector<QWidget*> stops = tabStops(window);
    std::vector<QWidget*> expected = order;
    // Both lists are sorted by pointer so that they compare as sets: here only which controls
    // there are counts, and the steps below check the order.
    std::sort(stops.begin(), stops.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(stops, expected) << "a control the order leaves out, or one it counts twice";

    // Twice round, so that a loop anywhere in the chain shows.
    order[0]->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), order[0]);
    // With six controls, steps 6 and 12 both land on index 0 again. The first wrong step ends the
    // test, since every later one would start from the wrong place.
    for (std::size_t step = 1; step <= 2 * order.size(); ++step) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      ASSERT_EQ(QApplication::focusWidget(), order[step % order.size()]) << "Tab, step " << step;
    }
    // The forward rounds ended on the first control, so going back starts there. With six
    // controls, step 1 expects index 5 and step 12 index 0.
    for (std::size_t step = 1; step <= 2 * order.size(); ++step) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
      ASSERT_EQ(QApplication::focusWidget(), order[(2 * order.size() - step) % order.size()])
          << "Shift+Tab, step " << step;
    }
    // The box around a field is no stop of its own, but a click on its margin types there.
    QTest::mouseClick(panel.codeField().parentWidget(), Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(QApplication::focusWidget(), &panel.codeField());
  }
}

TEST_F(ConnectWindowTest, RendersThreeHostsAndTwoNearby520Wide) {
  // Far wider than the window in any font, so the name must be shortened or it would push the
  // row's buttons out.
  const std::string longName(300, 'W');
  viewer.state().hosts = {FakeViewerPort::host(kStudio, "Studio"),
                          FakeViewerPort::host(kBox, "Box", "linux", "gnome"),
                          FakeViewerPort::host(kAttic, longName)};
  viewer.state().nearby = {
      FakeViewerPort::computer(std::string(31, 'a') + "9", "Den"),
      FakeViewerPort::computer(std::string(31, 'a') + "8", "Lab", HostSystem::gnome())};
  viewer.state().presence = {{kBox, true}};
  // Positions and the window's height are read below, so the new rows have to be shown and fitted
  // first.
  settle();

  EXPECT_EQ(window->width(), ConnectWindow::kWidth);
  EXPECT_EQ(window->height(), window->contentHeight(ConnectWindow::kWidth));
  EXPECT_EQ(window->title().text(), "CONNECT TO A COMPUTER");
  EXPECT_EQ(window->subtitle().text(), "Your Macs and Linux computers");
  EXPECT_EQ(ownNames(), (std::vector<QString>{"Studio", "Box", QString::fromStdString(longName)}));
  EXPECT_EQ(nearbyNames(), (std::vector<QString>{"Den", "Lab"}));
  // The long name gives way; nothing reaches past the window.
  EXPECT_TRUE(own().rows()[2]->nameLabel().isElided());
  // Goes through every visible widget at any depth, with its corner mapped to window coordinates,
  // since a child's own position is relative to its parent.
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    if (!widget->isVisibleTo(window.get())) continue;
    const QRect box(widget->mapTo(window.get(), QPoint(0, 0)), widget->size());
    EXPECT_LE(box.right(), ConnectWindow::kWidth) << widget->metaObject()->className();
  }

  // Rows read top to bottom in the lists' order, the sections in theirs.
  const auto top = [&](QWidget* widget) { return widget->mapTo(window.get(), QPoint(0, 0)).y(); };
  EXPECT_LT(top(&window->title()), top(own().rows()[0]));
  EXPECT_LT(top(own().rows()[0]), top(own().rows()[1]));
  EXPECT_LT(top(own().rows()[1]), top(own().rows()[2]));
  EXPECT_LT(top(own().rows()[2]), top(nearby().rows()[0]));
  EXPECT_LT(top(nearby().rows()[0]), top(nearby().rows()[1]));
  EXPECT_LT(top(nearby().rows()[1]), top(&panel()));
  EXPECT_LE(top(&panel()) + panel().height(), window->height());

  const QImage image = testing::renderWidget(*window);
  testing::keepImageOnFailure(image, "connect-window");
  EXPECT_EQ(image.width(), ConnectWindow::kWidth * 2);
  // The Linux mark of the second row shows in teal.
  const SystemMark& mark = own().rows()[1]->mark();
  ASSERT_TRUE(mark.isVisibleTo(window.get()));
  const QRect markBox(mark.mapTo(window.get(), QPoint(0, 0)), mark.size());
  bool teal = false;
  // The mark doesn't fill its box, so the whole box is searched and one teal pixel is enough. The
  // 0.25 offset falls in the first of the two image pixels that each logical pixel has per
  // direction.
  for (int x = markBox.left(); x <= markBox.right() && !teal; ++x) {
    for (int y = markBox.top(); y <= markBox.bottom() && !teal; ++y) {
      const QColor c = testing::pixelAt(image, QPointF(x + 0.25, y + 0.25));
      // Teal is strong in green and blue and weak in red. The bounds are loose enough for pixels
      // at the mark's edge, where it blends with the background.
      teal = c.green() > 150 && c.blue() > 150 && c.red() < 120;
    }
  }
  EXPECT_TRUE(teal);
}

TEST_F(ConnectWindowTest, HeightFollowsTheLists) {
  // The height with both lists empty, which is the base for the growth measured below.
  const int empty = window->height();
  std::vector<ViewerHost> hosts;
  for (int i = 0; i < 6; ++i) {
    hosts.push_back(FakeViewerPort::host(std::string(31, 'b') + std::to_string(i), "Host"));
  }
  viewer.state().hosts = hosts;
  settle();
  // Six rows replace the one line of empty text, so the window must gain more than five rows of 40
  // pixels, or 200.
  EXPECT_GT(window->height(), empty + 5 * 40);
  // The gain alone could still leave a gap or cut something off; the height must be exactly what
  // the content asks for.
  EXPECT_EQ(window->height(), window->contentHeight(ConnectWindow::kWidth));
  EXPECT_EQ(window->width(), ConnectWindow::kWidth);
}

TEST(ConnectWindowSnapshotTest, OffScreenTheFieldsAreTheirPlaceholdersAsText) {
  testing::FakeViewerPort viewer;
  viewer.state().hosts = std::vector<ViewerHost>{testing::FakeViewerPort::host("c3", "Studio")};
  // Both windows share one viewer and so show the same computers. Any difference between them
  // comes from the off-screen flag passed to the second.
  ConnectWindow live(viewer, *viewer.queue);
  ConnectWindow window(viewer, *viewer.queue, nullptr, true);
  settle();
  for (QLineEdit* field :
       {&window.pairingPanel().linkField(), &window.pairingPanel().codeField()}) {
    SCOPED_TRACE(field->placeholderText().toStdString());
    // The off-screen window hides the real fields and puts labels with the placeholder text in
    // their place, so the picture has the words without a live input.
    EXPECT_TRUE(field->isHidden());
    EXPECT_EQ(field->focusPolicy(), Qt::NoFocus);
    QLabel* shown = nullptr;
    // Searches only the box around this field, so the label found belongs to it and not to the
    // other field.
    for (QLabel* label : field->parentWidget()->findChildren<QLabel*>()) {
      if (label->text() == field->placeholderText()) shown = label;
    }
    ASSERT_NE(shown, nullptr);
    EXPECT_FALSE(shown->isHidden());
    EXPECT_EQ(shown->palette().color(QPalette::WindowText), Vem::ink3());
    // The label is as high as the field would want to be. A different height would change the
    // panel and break the comparison with the live window below.
    EXPECT_EQ(shown->height(), field->sizeHint().height());
  }
  // With both fields hidden and refusing focus, no widget in the window holds it, so the picture
  // shows no focus mark.
  EXPECT_EQ(window.focusWidget(), nullptr);
  // The same window otherwise: as wide and as high as the live one.
  EXPECT_EQ(window.width(), ConnectWindow::kWidth);
  EXPECT_EQ(window.contentHeight(ConnectWindow::kWidth), live.contentHeight(ConnectWindow::kWidth));
  const QImage picture = testing::renderWidget(window);
  EXPECT_EQ(picture.width(), 2 * ConnectWindow::kWidth);
  // The live window, built over the same viewer, keeps its real field: the replacement belongs to
  // the off-screen form alone.
  EXPECT_FALSE(live.pairingPanel().linkField().isHidden());
}

}  // namespace
}  // namespace tessaranth::ui
