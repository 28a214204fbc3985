/*
 * Feeds made-up drag events to a shown MainWindow and checks what it accepts, what its overlay
 * shows and which paths reach the host. The fixture's enter, leave and drop each send one event
 * synchronously, so results can be read as soon as they return. Tests set host.state() before the
 * enter, since the overlay's words are read straight after it. Paths that were sent are found in
 * host.sent, which holds one list per drop that carried files.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <filesystem>
#include <memory>

#include "support/ui/fake_host_ui.h"
#include "ui/drop_overlay.h"
#include "ui/elided_label.h"
#include "ui/file_drop_target.h"
#include "ui/main_window.h"

namespace tessaranth::ui {
namespace {

using testing::FakeHostUi;
using Paths = std::vector<std::filesystem::path>;

// An empty list or text leaves that format off the data, so a drag can carry files, words or both.
// The caller owns the result and must keep it alive while events are sent, because an event holds
// only a pointer to it.
std::unique_ptr<QMimeData> mime(const QList<QUrl>& urls, const QString& text = {}) {
  auto data = std::make_unique<QMimeData>();
  if (!urls.isEmpty()) data->setUrls(urls);
  if (!text.isEmpty()) data->setText(text);
  return data;
}

class DropTest : public ::testing::Test {
 protected:
  // The window has to be on show before any test runs: isVisible() on the overlay is false while
  // its window is hidden, whatever the drag did.
  DropTest() {
    window.resize(900, 700);
    window.show();
    QApplication::processEvents();
  }

  // The window's answer to a drag of `data` coming in.
  bool enter(const QMimeData& data) {
    QDragEnterEvent event(QPoint(450, 350), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Starting from ignored means that a true result comes only from a handler that accepted the
    // event.
    event.ignore();
    QApplication::sendEvent(&window, &event);
    return event.isAccepted();
  }
  void leave() {
    QDragLeaveEvent event;
    QApplication::sendEvent(&window, &event);
  }
  bool drop(const QMimeData& data) {
    QDropEvent event(QPointF(450, 350), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    event.ignore();
    QApplication::sendEvent(&window, &event);
    return event.isAccepted();
  }
  bool overlayShown() const { return window.dropTarget().overlay().isVisible(); }

  // The window is built from host and nav, so both must be declared before it; members are also
  // destroyed in reverse, so the window goes first.
  FakeHostUi host;
  MainWindowNav nav;
  MainWindow window{host, nav, MainWindow::Options{}};
};

TEST_F(DropTest, AFileAndATextSendTheFile) {
  const auto data = mime({QUrl::fromLocalFile("/home/me/report.pdf")}, "some words");
  EXPECT_TRUE(enter(*data));
  EXPECT_TRUE(overlayShown());
  EXPECT_EQ(window.dropTarget().overlay().geometry(), window.rect());
  EXPECT_TRUE(drop(*data));
  EXPECT_FALSE(overlayShown());
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(host.sent[0], Paths{"/home/me/report.pdf"});
}

TEST_F(DropTest, ADragWithoutLocalFilesIsRefusedWithNoOverlay) {
  const auto text = mime({}, "just text");
  // This drag does carry a URL, so a check that merely asks for URLs would accept it; only a local
  // file counts.
  const auto web = mime({QUrl("https://example.invalid/a.pdf")});
  for (const QMimeData* data : {text.get(), web.get()}) {
    EXPECT_FALSE(enter(*data));
    EXPECT_FALSE(overlayShown());
    // The drop is sent although the enter was refused, so a drop has to turn such data away as
    // well.
    EXPECT_FALSE(drop(*data));
  }
  EXPECT_TRUE(host.sent.empty());
}

TEST_F(DropTest, TheOverlayGoesWhenTheDragLeaves) {
  const auto data = mime({QUrl::fromLocalFile("/tmp/a")});
  ASSERT_TRUE(enter(*data));
  ASSERT_TRUE(overlayShown());
  leave();
  EXPECT_FALSE(overlayShown());
  EXPECT_TRUE(host.sent.empty());
}

TEST_F(DropTest, SeveralFilesKeepTheirOrderAndFoldersGoAlong) {
  // The web address in the middle is left out while the other three keep their places. As z.txt
  // comes before m.png, a sorted list would fail.
  const auto data = mime({QUrl::fromLocalFile("/tmp/z.txt"), QUrl("https://example.invalid/"),
                          QUrl::fromLocalFile("/tmp/a folder"), QUrl::fromLocalFile("/tmp/m.png")});
  ASSERT_TRUE(enter(*data));
  ASSERT_TRUE(drop(*data));
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(host.sent[0], (Paths{"/tmp/z.txt", "/tmp/a folder", "/tmp/m.png"}));
}

// The overlay names the device that gets the files: the linked one, phone or computer, or with
// nothing linked the phone only while only phones are paired.
TEST_F(DropTest, TheOverlayNamesTheDeviceThatGetsTheFiles) {
  const auto data = mime({QUrl::fromLocalFile("/tmp/a")});
  PairedDevice phone;
  phone.id = "p";
  phone.name = "Pixel 8";
  // Copied from the phone, whose kind stays unset; setting kind to "linux" is what makes this one
  // a computer.
  PairedDevice computer = phone;
  computer.id = "c";
  computer.name = "studio";
  computer.kind = "linux";
  struct Case {
    std::optional<HostLink> link;
    std::vector<PairedDevice> devices;
    QString line;
    QString where;
  };
  // With no link the device list decides: phone alone names the phone, while a mixed or an empty
  // list gives the neutral words. With a link the list stays mixed and the link alone decides.
  const std::vector<Case> cases = {
      {std::nullopt,
       {phone},
       "To your phone, when it links",
       "They land in Downloads \u203A Vembarlow on the phone."},
      {std::nullopt,
       {phone, computer},
       "To the first device that links",
       "They land in Downloads \u203A Vembarlow on that device."},
      {std::nullopt,
       {},
       "To the first device that links",
       "They land in Downloads \u203A Vembarlow on that device."},
      {FakeHostUi::link("Pixel 8"),
       {phone, computer},
       "To Pixel 8",
       "They land in Downloads \u203A Vembarlow on the phone."},
      {FakeHostUi::link("studio", "linux"),
       {phone, computer},
       "To studio",
       "They land in Downloads \u203A Vembarlow on studio."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.toStdString());
    host.state().link = c.link;
    host.state().devices = c.devices;
    ASSERT_TRUE(enter(*data));
    EXPECT_EQ(window.dropTarget().overlay().destinationView().fullText(), c.line);
    EXPECT_EQ(window.dropTarget().overlay().whereView().text(), c.where);
    // Ends this drag so that the next case begins with an enter of its own, after its state is
    // set.
    leave();
  }

  // A very long name stays on one line, cut in the middle.
  host.state().link = FakeHostUi::link("Phone" + std::string(400, 'o') + "End");
  ASSERT_TRUE(enter(*data));
  QApplication::processEvents();
  const ElidedLabel& line = window.dropTarget().overlay().destinationView();
  EXPECT_TRUE(line.isElided());
  // The name is 408 characters: "Phone", 400 times "o", then "End". Keeping "End" proves the cut
  // is not at the tail.
  EXPECT_TRUE(line.text().endsWith("End"));
  EXPECT_LE(line.width(), window.width());
}

TEST_F(DropTest, ClicksPassThroughTheOverlay) {
  const auto data = mime({QUrl::fromLocalFile("/tmp/a")});
  ASSERT_TRUE(enter(*data));
  // childAt() skips widgets that are transparent for mouse events, so it finds what a click at the
  // centre would hit.
  QWidget* under = window.childAt(window.rect().center());
  EXPECT_NE(under, &window.dropTarget().overlay());
  // isAncestorOf() is false for the widget itself, hence the separate check above. Finding no
  // child at all is also fine, and the null test covers it.
  EXPECT_FALSE(under && window.dropTarget().overlay().isAncestorOf(under));
}

}  // namespace
}  // namespace tessaranth::ui
