// The files, system and updates panels over a real host controller, its file centre, update
// store, power control and launch at login, with a paired test peer: everything in virtual time
// on one manual queue, the windows offscreen.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <fstream>

#include "app/controller_host_ui.h"
#include "app/host_adapters.h"
#include "files/file_center.h"
#include "files/file_msg.h"
#include "host/launch_at_login.h"
#include "host/login_item.h"
#include "host/power_control.h"
#include "host/update_store.h"
#include "support/file_center_rig.h"
#include "support/host_fixture.h"
#include "ui/app_updater.h"
#include "ui/changelog_card.h"
#include "ui/changelog_view.h"
#include "ui/file_chooser.h"
#include "ui/files_panel.h"
#include "ui/main_window.h"
#include "ui/main_window_nav.h"
#include "ui/panel_row.h"
#include "ui/segment_bar.h"
#include "ui/system_panel.h"
#include "ui/transfer_row.h"
#include "ui/updates_panel.h"
#include "ui/vem.h"
#include "ui/vem_button.h"
#include "ui/vem_toggle.h"
#include "wire/bytes.h"
#include "wire/crypto.h"
#include "wire/json.h"

namespace tessaranth::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Creates the parent folders first, since an output stream makes none. The stream is a temporary,
// so it is flushed and closed when the statement ends: the file is complete on return. A file
// already at the path is overwritten.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The constructor only fills `deps`; nothing runs until a test calls start(), which builds the
// controller from them and must come before anything that touches `controller`, `ui` or `chooser`.
// A test then drives a panel with click() or `ui`, and calls settle() so that the change travels
// through the queue into HostState and back to the widgets.
class HostUiPanelsTest : public HostControllerTest {
 protected:
  HostUiPanelsTest() {
    // The file centre, on the controller's queue for both its own work and its callbacks.
    FileCenter::Dependencies files;
    files.queue = queue;
    files.main = queue;
    files.incoming = scratch.path() / "support" / "Incoming";
    files.downloads = scratch.path() / "downloads";
    files.mover = FileMover::system();
    files.hasher = std::make_shared<InlineHasher>();
    // Every path reports the same device and 2^40 available, whatever disk the test runs on, so
    // neither a move between volumes nor a lack of space enters these tests. The `1ull` matters:
    // shifting a plain int by 40 would be undefined.
    files.volume = [](const fs::path&) -> std::optional<VolumeSpace> {
      return VolumeSpace{.device = 1, .available = 1ull << 40};
    };
    // Counts up from 99 (99, 100, 101 and so on), so the values are distinct within a test and the
    // same on each run.
    files.random = [this] { return nextRandom++; };
    // The fixture keeps its own pointer to the adapter that `deps` gets: start() sets the list's
    // handler on it, and the cancel, clear and reveal actions go through it to the same centre the
    // controller uses.
    centre = std::make_shared<FileCenterAdapter>(FileCenter::make(std::move(files)));
    deps.files = centre;

    // The update folder with a phone release and its notes.
    const fs::path updates = scratch.path() / "Updates";
    write(updates / "app.apk", "package");
    // The digest is taken over the same seven bytes written to app.apk above, so the two must
    // change together for the manifest to match its package.
    write(updates / "latest.json",
          R"({"version":"2.5","build":125,"apk":"app.apk","sha256":")" +
              hex(crypto::sha256(Bytes{'p', 'a', 'c', 'k', 'a', 'g', 'e'})) + R"("})");
    // Build 125 is the release in latest.json, and build 120 is what linkPhone() reports. The
    // release notes' "Your phone" tag depends on that match.
    write(updates / "changelog.json",
          R"({"entries":[{"version":"2.5","build":125,"title":"Files both ways"},)"
          R"({"version":"2.0","build":120,"title":"Steadier links"}]})");
    UpdateStore::Options options;
    options.folder = updates;
    options.watch = false;
    store = UpdateStore::make(*queue, options, queue);
    deps.updates = std::make_shared<UpdateStoreAdapter>(store);
    // What the composition root publishes when the store changes.
    deps.hooks.updatesChanged = [this] {
      // `deps.state` is read when the hook runs, not when it is set, so the state need not be
      // final while the constructor runs.
      HostState& state = *deps.state;
      state.phoneRelease = store->phone();
      state.changelog = ChangelogEntry::list(store->allEntries());
    };

    defaults = std::make_shared<UserDefaults>(scratch.path() / "defaults.json");
    PowerManager::Sources sources;
    sources.defaults = defaults;
    // Nothing creates this folder, so the batteries and mains supply of the machine running the
    // test don't affect the outcome.
    sources.powerSupplyRoot = scratch.path() / "no-power-supply";
    sources.ownsSleepSetting = false;
    power = std::make_shared<PowerManager>(sources);
    deps.power = power;
  }

  void TearDown() override {
    // Widgets a window let go of wait for the event loop; they go while the state they read is
    // still there.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    HostControllerTest::TearDown();
  }

  // Makes and starts the controller and the windows' view of it.
  void start() {
    // Has to come first: the controller takes its parts from `deps`, and the outputs below are
    // pointers into its state. That state must therefore outlive `powerControl` and `login`.
    make();
    HostState& state = controller->state();
    powerControl = std::make_unique<PowerControl>(
        power, defaults,
        PowerControl::Outputs{&state.lidModeEnabled, &state.onACPower, &state.lidHelperInstalled,
                              &state.lastError, &state.lidUnavailable});
    login = std::make_unique<LaunchAtLogin>(
        std::make_shared<LoginItem>(LoginItem::Location{autostart, "/bin/true"}), *queue,
        LaunchAtLogin::Outputs{&state.launchAtLogin, &state.lastError});
    // Set before the controller starts, and by reference to its state: each list the centre
    // publishes lands in `state.transfers`, from which the files panel's rows follow.
    centre->setOnChange([&state](std::vector<FileItem> items) { state.transfers = items; });
    controller->start();
    run();

    ControllerHostUi::Parts parts;
    parts.main = queue;
    parts.controller = controller;
    parts.pairingURI = [] { return std::string("tessaranth://pair?c=TEST"); };
    parts.port = [] { return std::uint16_t{52701}; };
    parts.cancel = [this](const std::string& id) { centre->centre().cancel(id); };
    parts.clearFinished = [this] { centre->centre().clearFinished(); };
    parts.reveal = [this](const fs::path& file) { centre->centre().reveal({file}); };
    parts.setLidModeEnabled = [this](bool on) { powerControl->setLidModeEnabled(on); };
    parts.installLidHelper = [this] { powerControl->installLidHelper(); };
    parts.setLaunchAtLogin = [this](bool on) { login->setLaunchAtLogin(on); };
    // The chooser needs `*ui` and `ui` needs this callback, so one has to come first. The lambda
    // reads the member when called, by which time the last line of start() has set it.
    parts.chooseFilesToSend = [this] { chooser->choose(); };
    ui = std::make_unique<ControllerHostUi>(std::move(parts));
    chooser = std::make_unique<ui::FileChooser>(*ui);
  }

  // A phone that reports build 120 and version 2.0, links and takes files.
  Link linkPhone() {
    Link link = resume("00112233445566778899aabbccddeeff", "Pixel");
    JsonValue info = JsonValue::object();
    info["name"] = "Pixel";
    info["client"] = "phone";
    // Below the 125 of the update folder, so the phone counts as having an update waiting.
    info["build"] = 120;
    info["version"] = "2.0";
    link.peer->sendRecord(MsgType::clientInfo, jsonData(info));
    link.peer->sendRecord(clientTypeByte(FileOp::hello), Bytes{1});
    settle();
    return link;
  }

  // Runs the queue and the windows' events until neither has work.
  void settle() {
    // The two sides feed each other: a queue task may post window events, and a window event may
    // post a task. Hence the loop, which stops once the queue is empty after the events ran. The
    // cap of 20 rounds keeps endlessly reposted work from hanging the test, so settle() can return
    // with work left. Tests that need a delay to pass call `queue->advance` themselves.
    for (int i = 0; i < 20; ++i) {
      run();
      QApplication::processEvents();
      if (queue->pending() == 0) break;
    }
  }

  template <class W>
  std::unique_ptr<W> shown(std::unique_ptr<W> widget) {
    widget->setPalette(ui::MainWindow::darkPalette());
    widget->resize(480, widget->sizeHint().height());
    // Shown for real, because isVisible() is false for any child of a hidden window and the tests
    // ask it of buttons, notes and meters. The caller owns the widget, so it goes at the end of
    // the test body, before TearDown().
    widget->show();
    settle();
    return widget;
  }

  static void click(QAbstractButton& button) {
    // Only delivers the click. What it sets off on the queue is not done until the caller settles.
    QTest::mouseClick(&button, Qt::LeftButton, {}, button.rect().center());
  }

  // The records of one file operation that the peer received, in order.
  static std::vector<TestPeer::Record> records(const Link& link, FileOp op) {
    std::vector<TestPeer::Record> found;
    for (const auto& record : link.peer->state().records) {
      // Matches the host's type bytes only; the peer's own messages use clientTypeByte(). The
      // result is a copy, so records that arrive later don't change it.
      if (record.type == hostTypeByte(op)) found.push_back(record);
    }
    return found;
  }

  // Declared first because `autostart` is initialised from it, and members are initialised in
  // declaration order. It also goes last of these, after the objects that were given paths inside
  // it.
  ScratchFolder scratch;
  fs::path autostart = scratch.path() / "config" / "autostart";
  std::uint32_t nextRandom = 99;
  std::shared_ptr<FileCenterAdapter> centre;
  std::shared_ptr<UpdateStore> store;
  std::shared_ptr<UserDefaults> defaults;
  std::shared_ptr<PowerManager> power;
  std::unique_ptr<PowerControl> powerControl;
  std::unique_ptr<LaunchAtLogin> login;
  // Declared before `chooser`, which holds on to it, so that it is destroyed after it. The member
  // shares its name with the namespace, yet `ui::` still works here: a name before `::` is never
  // looked up as a variable.
  std::unique_ptr<ControllerHostUi> ui;
  std::unique_ptr<ui::FileChooser> chooser;
  ui::AppUpdater updater;
};

TEST_F(HostUiPanelsTest, TheUpdatesPanelShowsTheStoreAndTheLinkedPhone) {
  start();
  int changelogs = 0;
  // Built before any phone links, so the later checks also show that an open panel follows the
  // state. The changelog callback only counts here; opening the real view has its own test.
  auto panel = shown(std::make_unique<ui::UpdatesPanel>(*ui, updater, [&] { ++changelogs; }));
  EXPECT_EQ(panel->phoneRow().detail(), "2.5 is ready. Your phone gets it the next time it links.");
  EXPECT_TRUE(panel->changelogButton().isEnabled());

  Link phone = linkPhone();
  EXPECT_EQ(panel->phoneRow().detail(), "2.5 is ready for Pixel.");
  EXPECT_EQ(panel->phoneRow().light(), ui::Vem::amber());
  EXPECT_EQ(panel->phoneVersion().text(), "2.0");
  EXPECT_EQ(panel->computerRow().detail(), "Vembarlow 9.8.7");  // build 42 has no notes
  click(panel->changelogButton());
  EXPECT_EQ(changelogs, 1);
}

TEST_F(HostUiPanelsTest, TheSystemPanelsSwitchesReachTheController) {
  start();
  auto panel = shown(std::make_unique<ui::SystemPanel>(*ui));
  HostState& state = controller->state();
  // The test host's relay is the placeholder, which is never set up: act as a host with one.
  state.relaySetUp = true;

  // Asserted rather than expected: the switch toggles, so the checks after the click mean "off"
  // only if it began on.
  ASSERT_TRUE(state.relayEnabled.get());
  click(panel->relaySwitch());
  settle();
  EXPECT_FALSE(state.relayEnabled.get());
  // The published state and the stored setting are separate, and the click has to reach both.
  EXPECT_FALSE(controller->store().relayEnabled());
  EXPECT_EQ(panel->row(ui::SystemPanel::anywhere).detail(),
            "Off: your phone reaches this computer on the same network (or a VPN).");

  // Launch at login writes the autostart entry and shows what the system then reports.
  click(panel->loginSwitch());
  settle();
  EXPECT_TRUE(fs::exists(autostart / "tessaranth.desktop"));
  EXPECT_TRUE(panel->loginSwitch().isChecked());
  click(panel->loginSwitch());
  settle();
  EXPECT_FALSE(fs::exists(autostart / "tessaranth.desktop"));
  EXPECT_FALSE(panel->loginSwitch().isChecked());

  // An autostart folder that cannot be made: the switch stays off and the error says why.
  fs::remove_all(autostart);
  write(autostart, "a file where the folder should be");
  click(panel->loginSwitch());
  settle();
  EXPECT_FALSE(panel->loginSwitch().isChecked());
  EXPECT_FALSE(state.launchAtLogin.get());
  ASSERT_TRUE(state.lastError.get());
  // `rfind` with position 0 can only match at the start, so this is a prefix check. The rest of
  // the message is left open and printed on failure.
  EXPECT_EQ(state.lastError.get()->rfind("Launch at login: ", 0), 0u) << *state.lastError.get();

  // Lid mode follows what the power control publishes.
  const bool installed = state.lidHelperInstalled.get();
  // isVisibleTo() asks about the child relative to the panel. Exactly one of the switch and the
  // "Set up" button is offered, depending on whether the helper is installed.
  EXPECT_EQ(panel->lidSwitch().isVisibleTo(panel.get()), installed);
  EXPECT_EQ(panel->lidSetUpButton().isVisibleTo(panel.get()), !installed);

  // No logind here: "Set up" ends with the row saying that lid-closed mode cannot work, and why.
  ASSERT_FALSE(installed);
  ui::PanelRow& lid = panel->row(ui::SystemPanel::lidMode);
  EXPECT_EQ(lid.detail(), "Keep working with the lid closed.");
  click(panel->lidSetUpButton());
  settle();
  EXPECT_EQ(lid.detail(), "Not available: there is no system bus, so logind can't be asked.");
  EXPECT_EQ(state.lastError.get(),
            "Lid-closed setup failed: there is no system bus, so logind can't be asked");
  // The button stays after the failure, so setup can be tried again.
  EXPECT_TRUE(panel->lidSetUpButton().isVisibleTo(panel.get()));
}

TEST_F(HostUiPanelsTest, ChooseSendsAFileThatReachesThePeer) {
  start();
  auto panel = shown(std::make_unique<ui::FilesPanel>(*ui));
  Link phone = linkPhone();
  EXPECT_EQ(panel->headRow().detail(),
            "Drop files on this window. They land in Downloads \u203A Vembarlow on Pixel.");

  // The peer takes the file: accepts the offer, and says it was saved once it is done.
  std::weak_ptr<TestPeer> peer = phone.peer;
  phone.peer->onRecord = [peer](const TestPeer::Record& record) {
    auto self = peer.lock();
    if (!self) return;
    if (record.type == hostTypeByte(FileOp::offer)) {
      const FileOffer offer = FileOffer::fromPayload(record.payload);
      // Offset 0 asks for the file from its first byte.
      self->sendRecord(clientTypeByte(FileOp::accept), FileMsg::idOffset(offer.id, 0));
    } else if (record.type == hostTypeByte(FileOp::done)) {
      const auto done = FileMsg::readDone(record.payload);
      self->sendRecord(clientTypeByte(FileOp::saved),
                       FileMsg::saved(done.id, FileSavedStatus::saved, "notes.txt"));
    }
  };

  const fs::path file = scratch.path() / "outbox" / "notes.txt";
  write(file, "The quarterly notes, in full.");
  click(panel->chooseButton());
  settle();
  QFileDialog* dialog = chooser->dialog();
  ASSERT_NE(dialog, nullptr);
  // The user goes to the folder and types the name into the focused name field.
  dialog->setDirectory(QString::fromStdString(file.parent_path().string()));
  auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(name, nullptr);
  name->setText(QStringLiteral("notes.txt"));
  ASSERT_EQ(dialog->selectedFiles(), QStringList{QString::fromStdString(file.string())});
  // QFileDialog::accept() is protected, so it is invoked by name through the meta-object.
  QMetaObject::invokeMethod(dialog, "accept");
  settle();
  queue->advance(1s);
  settle();

  const auto offers = records(phone, FileOp::offer);
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(FileOffer::fromPayload(offers[0].payload).name, "notes.txt");
  // Chunks are joined in order of arrival, without sorting by offset, so this checks their order
  // as well as their content.
  std::string received;
  for (const auto& chunk : records(phone, FileOp::chunk)) {
    const auto data = FileMsg::readChunk(chunk.payload).data;
    received.append(data.begin(), data.end());
  }
  EXPECT_EQ(received, "The quarterly notes, in full.");

  ASSERT_EQ(panel->rows().size(), 1u);
  ui::TransferRow& row = *panel->rows()[0];
  EXPECT_EQ(row.item().state, FileItem::State::done());
  EXPECT_EQ(row.status(), "On Pixel \u00B7 Downloads \u203A Vembarlow");
  EXPECT_TRUE(panel->clearButton().isVisible());
  // The click goes through `parts.clearFinished` to the centre, whose new list comes back through
  // `state.transfers` and empties the panel.
  click(panel->clearButton());
  settle();
  EXPECT_TRUE(panel->rows().empty());
}

TEST_F(HostUiPanelsTest, CancelReachesThePeerAndTheRow) {
  start();
  auto panel = shown(std::make_unique<ui::FilesPanel>(*ui));
  Link phone = linkPhone();
  std::weak_ptr<TestPeer> peer = phone.peer;
  // Accepts and acknowledges the first chunk alone: the transfer stays under way.
  auto acked = std::make_shared<bool>(false);
  phone.peer->onRecord = [peer, acked](const TestPeer::Record& record) {
    auto self = peer.lock();
    if (!self) return;
    if (record.type == hostTypeByte(FileOp::offer)) {
      const FileOffer offer = FileOffer::fromPayload(record.payload);
      self->sendRecord(clientTypeByte(FileOp::accept), FileMsg::idOffset(offer.id, 0));
    } else if (record.type == hostTypeByte(FileOp::chunk) && !*acked) {
      *acked = true;
      const auto chunk = FileMsg::readChunk(record.payload);
      // The acknowledged offset is the end of the chunk: one at offset 0 with 1000 bytes is
      // acknowledged as 1000.
      self->sendRecord(clientTypeByte(FileOp::ack),
                       FileMsg::idOffset(chunk.id, chunk.offset + chunk.data.size()));
    }
  };
  const fs::path file = scratch.path() / "outbox" / "film.bin";
  // Big enough to need more than one chunk, so that with only the first acknowledged the meter
  // lies strictly between 0 and 1.
  write(file, std::string(5'000'000, 'x'));
  ui->sendFiles({file});
  settle();
  queue->advance(500ms);
  settle();

  ASSERT_EQ(panel->rows().size(), 1u);
  // This reference is used again after the cancel, so the panel has to update a transfer's row in
  // place, not replace the widget.
  ui::TransferRow& row = *panel->rows()[0];
  ASSERT_EQ(row.item().state, FileItem::State::sending());
  EXPECT_TRUE(row.meter().isVisible());
  EXPECT_GT(row.meter().value(), 0.0);
  EXPECT_LT(row.meter().value(), 1.0);

  click(row.cancelButton());
  settle();
  // Exactly one: the peer is told of the cancel, and not told twice.
  EXPECT_EQ(records(phone, FileOp::cancel).size(), 1u);
  EXPECT_EQ(row.item().state, FileItem::State::cancelled());
  EXPECT_EQ(row.status(), "Cancelled");
  EXPECT_FALSE(row.cancelButton().isVisible());
}

TEST_F(HostUiPanelsTest, ARefusedSendsNotePushesTheRowsDownAndGoesEightSecondsLater) {
  start();
  auto panel = shown(std::make_unique<ui::FilesPanel>(*ui));
  const fs::path file = scratch.path() / "outbox" / "waiting.txt";
  write(file, "later");
  // No phone is linked in this test, so the file simply waits, giving a row whose position can be
  // compared.
  ui->sendFiles({file});
  settle();
  ASSERT_EQ(panel->rows().size(), 1u);
  // The panel stands alone, with no parent layout to resize it, so the test gives it the height
  // its content needs. It does so again once the note has appeared; otherwise the two row
  // positions would not be comparable.
  panel->resize(480, panel->heightForWidth(480));
  settle();
  const int rowTop = panel->rows()[0]->y();

  // This path is never written, so the send is refused and the note appears.
  ui->sendFiles({scratch.path() / "missing.txt"});
  settle();
  panel->resize(480, panel->heightForWidth(480));
  settle();
  ASSERT_TRUE(panel->note().isVisible());
  EXPECT_TRUE(panel->note().text().startsWith("Not sent: ")) << panel->note().text().toStdString();
  EXPECT_GT(panel->rows()[0]->y(), rowTop);

  // The two steps bracket the limit: at 7.9 s of virtual time the note still shows, and at 8.1 s
  // it is gone.
  queue->advance(7900ms);
  settle();
  EXPECT_TRUE(panel->note().isVisible());
  queue->advance(200ms);
  settle();
  EXPECT_FALSE(panel->note().isVisible());
}

TEST_F(HostUiPanelsTest, TheChangelogButtonOpensTheReleaseNotesOverTheWindow) {
  start();
  Link phone = linkPhone();
  // Set up: both permissions and the paired phone, so the window shows its sections.
  controller->state().screenRecordingGranted = true;
  controller->state().accessibilityGranted = true;
  controller->state().devices = controller->store().devices();
  // Declared before the window, which takes it by reference, so it is destroyed after it.
  ui::MainWindowNav nav;
  ui::MainWindow window(*ui, nav, ui::MainWindow::Options{});
  window.showWindow(true);
  settle();
  ui::UpdatesPanel* panel = window.findChild<ui::UpdatesPanel*>();
  ASSERT_NE(panel, nullptr);
  click(panel->changelogButton());
  settle();
  ui::ChangelogView* notes = window.findChild<ui::ChangelogView*>();
  ASSERT_NE(notes, nullptr);
  EXPECT_TRUE(notes->isVisible());
  // One card for each entry of changelog.json, newest first: 2.5 and then 2.0.
  ASSERT_EQ(notes->cards().size(), 2u);
  EXPECT_EQ(notes->cards()[0]->version().text(), "2.5");
  // The phone runs build 120: the older card carries its tag.
  EXPECT_EQ(notes->cards()[1]->tags(), std::vector<QString>{"Your phone"});
  EXPECT_EQ(window.changelogView(), notes);
  QTest::keyClick(notes, Qt::Key_Escape);
  settle();
  // Escape hides the view at once, but the object lives on until its deferred deletion is
  // delivered below. After that `notes` dangles, so the last check asks the window instead.
  EXPECT_FALSE(notes->isVisible());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(window.changelogView(), nullptr);
}

}  // namespace
}  // namespace tessaranth::test
