/*
 * Checks one file-transfer row of the window: the text, colours, buttons and meter it shows for a
 * file, and what its clicks ask of the host. Small builders make a FileItem and a link context,
 * and the pure text and progress functions are fed these directly, with no widget involved. The
 * other cases go through the fixture, which builds a real row, shows it and lets Qt settle, so
 * that visibility, geometry and rendered pixels can be read back. Clicks end up in the fixture's
 * fake host, whose recorded calls are then compared.
 */
#include "ui/transfer_row.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "support/ui/fake_host_ui.h"
#include "support/ui/ui_render.h"
#include "ui/file_byte_count.h"
#include "ui/main_window.h"
#include "ui/segment_bar.h"
#include "ui/vem.h"
#include "ui/vem_button.h"

namespace tessaranth::ui {
namespace {

using testing::FakeHostUi;
using State = FileItem::State;

// The id follows the direction: "o1" for a file to the phone, "i1" for one coming in. The cancel
// test relies on "o1". Sizes default to zero, which suits the states whose line shows no byte
// counts.
FileItem item(State state, bool toPhone, std::uint64_t done = 0, std::uint64_t size = 0) {
  FileItem item;
  item.id = toPhone ? "o1" : "i1";
  item.name = "holiday.jpg";
  item.size = size;
  item.done = done;
  item.toPhone = toPhone;
  item.state = std::move(state);
  return item;
}

// A file sent from the host for the device the window named.
FileItem forDevice(FileItem item, std::string to) {
  // The item comes in by value and goes out changed, so these helpers nest around item():
  // after(forDevice(item(...), "Pixel"), "Laptop D") is a file for Pixel that waits behind Laptop
  // D.
  item.to = std::move(to);
  return item;
}

// A file whose device was passed over, or that waits behind another device's turn.
FileItem unanswered(FileItem item) {
  item.unanswered = true;
  return item;
}
FileItem after(FileItem item, std::string device) {
  item.after = std::move(device);
  return item;
}

// Nothing linked; `phonesOnly`: only phones are paired.
TransferRow::Context noLink(bool phonesOnly = true) {
  using Kind = FileRecipient::Kind;
  // With nothing linked there is no name to give and no answer about taking files, hence the empty
  // name and nullopt. The kind alone decides between "Sends when your phone links" and "Sends to
  // the first device that links".
  return {.to = {.kind = phonesOnly ? Kind::nextPhone : Kind::nextDevice, .name = {}},
          .phoneTakesFiles = std::nullopt};
}
// takesFiles has three values: only false brings the update hint, while true and nullopt (not
// known) both read as plain waiting.
TransferRow::Context linked(std::optional<bool> takesFiles) {
  return {.to = {.kind = FileRecipient::Kind::phone, .name = "Pixel"},
          .phoneTakesFiles = takesFiles};
}
// Same as linked(), but for a computer, which the status line calls by its name, "Studio", where a
// phone is just "the phone".
TransferRow::Context computer(std::optional<bool> takesFiles) {
  return {.to = {.kind = FileRecipient::Kind::computer, .name = "Studio"},
          .phoneTakesFiles = takesFiles};
}

// How many pixels of the render are close to `color`.
int pixelsNear(const QImage& image, const QColor& color) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      // fromRgba keeps the pixel's alpha; building a QColor straight from the QRgb would make it
      // opaque and the alpha test below would pass for every pixel.
      const QColor c = QColor::fromRgba(image.pixel(x, y));
      // Each channel may be off by at most 23, which allows for slight blending at the edges of
      // glyphs. Mostly transparent pixels don't count, whatever their colour.
      if (c.alpha() > 200 && std::abs(c.red() - color.red()) < 24 &&
          std::abs(c.green() - color.green()) < 24 && std::abs(c.blue() - color.blue()) < 24) {
        ++count;
      }
    }
  }
  return count;
}

class TransferRowTest : public ::testing::Test {
 protected:
  // A row at 420 wide, shown, as the files panel holds it.
  std::unique_ptr<TransferRow> row(const FileItem& item, TransferRow::Context context = {}) {
    // The row reports to the fixture's host, so it must not outlive the fixture. A unique_ptr
    // local to the test body is gone before the host is.
    auto made = std::make_unique<TransferRow>(host, item, std::move(context));
    made->setPalette(MainWindow::darkPalette());
    made->resize(420, made->sizeHint().height());
    made->show();
    // Lets Qt deliver the pending show and layout events, so that callers can read visibility and
    // geometry straight away.
    QApplication::processEvents();
    return made;
  }

  // Records what a row asks for: ids in cancels, paths in reveals.
  FakeHostUi host;
};

TEST_F(TransferRowTest, ByteCountsUseDecimalUnits) {
  // The values sit on the edges of the rounding. KB are whole (1,499 gives 1, 1,500 gives 2), MB
  // take up to one decimal (12,345,678 gives 12.3) and larger units up to two (2,512,345,678 gives
  // 2.51), with trailing zeros dropped. The last value is the largest a uint64 holds, so the
  // arithmetic must not overflow there.
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "Zero KB"},
      {1, "1 byte"},
      {999, "999 bytes"},
      {1'000, "1 KB"},
      {1'499, "1 KB"},
      {1'500, "2 KB"},
      {12'345, "12 KB"},
      {999'499, "999 KB"},
      {999'999, "1 MB"},  // rounds up into the next unit
      {1'000'000, "1 MB"},
      {1'500'000, "1.5 MB"},
      {12'345'678, "12.3 MB"},
      {2'500'000'000, "2.5 GB"},
      {2'512'345'678, "2.51 GB"},
      {4'294'967'296, "4.29 GB"},
      {1'000'000'000'000, "1 TB"},
      {18'446'744'073'709'551'615ULL, "18.45 EB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(fileByteCount(bytes), text) << bytes;
}

TEST_F(TransferRowTest, StatusLineForEveryStateDirectionAndLink) {
  struct Case {
    FileItem item;
    TransferRow::Context context;
    QString status;
  };
  // Who gets named is settled in order: the device in the item's `to` first, then the linked one,
  // then "your phone". So a finished file for Laptop D reads "On Laptop D" while Pixel is linked,
  // and one with no device reads "On Pixel", or "On your phone" with no link. The update hint
  // needs the item's device to match the link: with linked(false) a file for Pixel shows it and
  // one for Laptop D doesn't.
  const std::vector<Case> cases = {
      {item(State::waiting(), true), noLink(), "Sends when your phone links"},
      {item(State::waiting(), true), noLink(false), "Sends to the first device that links"},
      {item(State::waiting(), true), computer(true), "Waiting for Studio"},
      {item(State::waiting(), true), computer(false),
       "Update Vembarlow on Studio to receive files"},
      {item(State::waiting(), true), linked(false),
       "Update Vembarlow on the phone to receive files"},
      {item(State::waiting(), true), linked(true), "Waiting for the phone"},
      {item(State::waiting(), true), linked(std::nullopt), "Waiting for the phone"},
      {item(State::waiting(), false), linked(true), "Waiting for the phone"},
      // A file for a device names it, whoever is linked now; the phone's hint stands only while
      // that device is the live link.
      {forDevice(item(State::waiting(), true), "Laptop D"), noLink(), "Waiting for Laptop D"},
      {forDevice(item(State::waiting(), true), "Laptop D"), linked(true), "Waiting for Laptop D"},
      {forDevice(item(State::waiting(), true), "Laptop D"), linked(false), "Waiting for Laptop D"},
      {forDevice(item(State::waiting(), true), "Pixel"), linked(std::nullopt), "Waiting for Pixel"},
      {forDevice(item(State::waiting(), true), "Pixel"), linked(false),
       "Update Vembarlow on the phone to receive files"},
      // Where the centre moved on, the line says why the file waits, whoever is linked.
      {unanswered(forDevice(item(State::waiting(), true, 4'000'000, 4'000'000), "Laptop D")),
       linked(true), "Waiting for Laptop D to answer"},
      {unanswered(forDevice(item(State::waiting(), true), "Pixel")), linked(true),
       "Waiting for Pixel to answer"},
      {after(forDevice(item(State::waiting(), true), "Pixel"), "Laptop D"), linked(true),
       "Waiting for Pixel \u00B7 after Laptop D"},
      {after(forDevice(item(State::waiting(), true), "Laptop Z"), "Laptop X"), computer(true),
       "Waiting for Laptop Z \u00B7 after Laptop X"},
      {item(State::sending(), true, 1'000'000, 2'500'000), linked(true),
       "Sending \u00B7 1 MB of 2.5 MB"},
      {item(State::sending(), false, 12'345, 1'000'000), linked(true),
       "Receiving \u00B7 12 KB of 1 MB"},
      {item(State::sending(), true, 0, 0), linked(true), "Sending \u00B7 Zero KB of Zero KB"},
      {item(State::saving(), true), linked(true), "Checking on the phone\u2026"},
      {forDevice(item(State::saving(), true), "Pixel"), linked(true),
       "Checking on the phone\u2026"},
      {item(State::saving(), true), computer(true), "Checking on Studio\u2026"},
      {forDevice(item(State::saving(), true), "Laptop D"), linked(true),
       "Checking on Laptop D\u2026"},
      {item(State::saving(), false), linked(true), "Checking\u2026"},
      {item(State::done(), true), linked(true), "On Pixel \u00B7 Downloads \u203A Vembarlow"},
      {item(State::done(), true), noLink(), "On your phone \u00B7 Downloads \u203A Vembarlow"},
      {forDevice(item(State::done(), true), "Laptop D"), linked(true),
       "On Laptop D \u00B7 Downloads \u203A Vembarlow"},
      {item(State::done(), false), noLink(), "Saved in Downloads \u203A Vembarlow"},
      {item(State::cancelled(), true), linked(true), "Cancelled"},
      {item(State::cancelled(), false), noLink(), "Cancelled"},
      {item(State::failed("Not enough space on this computer"), false), linked(true),
       "Not enough space on this computer"},
  };
  for (const auto& c : cases) {
    // The expected text is printed as well, since it is the one thing that tells the cases apart
    // in the output.
    EXPECT_EQ(TransferRow::status(c.item, c.context), c.status) << c.status.toStdString();
  }
}

TEST_F(TransferRowTest, MeterOnlyWhileSendingAndButtonsByState) {
  // Nothing here creates this file: the Show button is expected to appear because savedURL is set,
  // and whether the file exists matters only at the click.
  const std::filesystem::path saved = "/tmp/holiday.jpg";
  struct Case {
    FileItem item;
    bool meter;
    bool cancel;
    bool show;
    QColor arrow;
  };
  FileItem received = item(State::done(), false, 10, 10);
  received.savedURL = saved;
  // A file that was saved and then marked as failed keeps its Show button, though its arrow turns
  // grey like that of other failures.
  FileItem receivedThenFailed = item(State::failed("Damaged on the way"), false);
  receivedThenFailed.savedURL = saved;
  // Columns are meter, cancel, show, arrow. Cancel stays for as long as the transfer is open
  // (waiting, sending, saving), and Show follows savedURL, so a finished file that was sent has
  // neither. Amber marks an open transfer, green a finished one, ink3 one that was cancelled or
  // failed.
  const std::vector<Case> cases = {
      {item(State::waiting(), true), false, true, false, Vem::amber()},
      {item(State::sending(), true, 5, 10), true, true, false, Vem::amber()},
      {item(State::sending(), false, 5, 10), true, true, false, Vem::amber()},
      {item(State::saving(), false), false, true, false, Vem::amber()},
      {item(State::done(), true, 10, 10), false, false, false, Vem::green()},
      {received, false, false, true, Vem::green()},
      {item(State::cancelled(), false), false, false, false, Vem::ink3()},
      {item(State::failed("Damaged on the way"), false), false, false, false, Vem::ink3()},
      {receivedThenFailed, false, false, true, Vem::ink3()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(TransferRow::status(c.item, linked(true)).toStdString());
    auto shown = row(c.item, linked(true));
    EXPECT_EQ(shown->meter().isVisible(), c.meter);
    EXPECT_EQ(shown->cancelButton().isVisible(), c.cancel);
    EXPECT_EQ(shown->showButton().isVisible(), c.show);
    EXPECT_EQ(shown->arrowColor(), c.arrow);
    if (c.meter) {
      EXPECT_EQ(shown->meter().segments(), 16);
      EXPECT_EQ(shown->meter().width(), 96);
      // Both sending cases are 5 of 10 bytes, so the meter stands at half.
      EXPECT_DOUBLE_EQ(shown->meter().value(), 0.5);
    }
  }
}

TEST_F(TransferRowTest, AnEmptyFileShowsAnEmptyMeter) {
  auto shown = row(item(State::sending(), true, 0, 0), linked(true));
  EXPECT_TRUE(shown->meter().isVisible());
  EXPECT_EQ(shown->meter().value(), 0.0);
  // 0 of 0 as a floating-point division would be NaN, which compares unequal to everything, so the
  // empty size needs its own branch in progress().
  EXPECT_FALSE(std::isnan(TransferRow::progress(shown->item())));
  // More bytes than the size (a peer's odd report) fill the meter, no further.
  EXPECT_EQ(TransferRow::progress(item(State::sending(), true, 20, 10)), 1.0);
}

TEST_F(TransferRowTest, CancelAsksTheHostWithTheItemsId) {
  auto shown = row(item(State::sending(), true, 5, 10), linked(true));
  QTest::mouseClick(&shown->cancelButton(), Qt::LeftButton, {},
                    shown->cancelButton().rect().center());
  // Comparing the whole vector also checks that one click makes exactly one request.
  EXPECT_EQ(host.cancels, std::vector<std::string>{"o1"});
}

TEST_F(TransferRowTest, ShowRevealsOnlyASavedFileThatIsStillThere) {
  // The process id keeps test processes running at the same time out of each other's folder, which
  // matters because it is deleted below.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("tessaranth-row-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path saved = folder / "holiday.jpg";
  // The temporary stream closes at the end of this statement, so the file is complete on disk
  // before the row sees it. "picture" is 7 bytes, the size given to the item.
  std::ofstream(saved) << "picture";
  FileItem received = item(State::done(), false, 7, 7);
  received.savedURL = saved;
  auto shown = row(received);
  // Fatal, because the clicks below make no sense on a hidden button.
  ASSERT_TRUE(shown->showButton().isVisible());
  EXPECT_EQ(shown->showButton().toolTip(), "Shows it in the file manager");

  QTest::mouseClick(&shown->showButton(), Qt::LeftButton, {}, shown->showButton().rect().center());
  EXPECT_EQ(host.reveals, std::vector<std::filesystem::path>{saved});

  // Moved away since: nothing opens.
  std::filesystem::remove_all(folder);
  QTest::mouseClick(&shown->showButton(), Qt::LeftButton, {}, shown->showButton().rect().center());
  // Still the one reveal from the first click. The same row was used for both, so the file has to
  // be looked up at each click, not once when the row is built.
  EXPECT_EQ(host.reveals.size(), 1u);
}

TEST_F(TransferRowTest, AFailureReadsInRedBesideAGreyArrow) {
  auto failed = row(item(State::failed("Couldn't save: no space left"), false), linked(true));
  EXPECT_EQ(failed->statusColor(), Vem::red());
  EXPECT_EQ(failed->arrowColor(), Vem::ink3());
  const QImage image = testing::renderWidget(*failed);
  testing::keepImageOnFailure(image, "transfer-row-failed");
  // statusColor() only says which colour is meant; counting pixels shows that it reaches the
  // screen. No amber may appear, since that is the arrow of a transfer still open.
  EXPECT_GT(pixelsNear(image, Vem::red()), 20);
  EXPECT_EQ(pixelsNear(image, Vem::amber()), 0);

  auto waiting = row(item(State::waiting(), true), linked(true));
  const QImage calm = testing::renderWidget(*waiting);
  // The counterpart: a waiting row has no red at all, so the red counted above comes from the
  // failure.
  EXPECT_EQ(pixelsNear(calm, Vem::red()), 0);
}

TEST_F(TransferRowTest, ALongNameKeepsBothEndsAndTheWholeNameInItsTooltip) {
  FileItem long_ = item(State::waiting(), true);
  long_.name = "Quarterly report for the board with every appendix attached, final version.pdf";
  auto shown = row(long_);
  // At 420 wide the name doesn't fit, so the middle is cut and an ellipsis (U+2026) put there.
  // Keeping the end leaves the file extension readable.
  const QString name = shown->shownName();
  EXPECT_TRUE(name.startsWith("Quarterly")) << name.toStdString();
  EXPECT_TRUE(name.endsWith("version.pdf")) << name.toStdString();
  EXPECT_TRUE(name.contains(QChar(0x2026))) << name.toStdString();
  EXPECT_EQ(shown->nameToolTip(), QString::fromStdString(long_.name));
  // The name gives way before the button: it ends left of it.
  EXPECT_LE(shown->nameRect().right(), shown->cancelButton().geometry().left());
}

TEST_F(TransferRowTest, PeerTextIsShownAsWritten) {
  // Name and failure text can both come from the other device, so both carry markup here. They
  // must come out character for character, with the & neither dropped nor escaped.
  FileItem odd = item(State::failed("<b>bold</b> & more"), false);
  odd.name = "<i>name</i>.txt";
  auto shown = row(odd);
  EXPECT_EQ(shown->shownName(), "<i>name</i>.txt");
  EXPECT_EQ(shown->status(), "<b>bold</b> & more");
  // Qt would read markup in a tooltip as rich text; this one shows the characters.
  EXPECT_TRUE(shown->nameToolTip().contains("&lt;i&gt;name&lt;/i&gt;.txt"))
      << shown->nameToolTip().toStdString();
}

}  // namespace
}  // namespace tessaranth::ui
