/*
 * Checks the stack of pills over the remote picture: which show, in what order, and what they say.
 * ViewerBanners::plan decides from a Shown value alone, so the rule tables call it without
 * widgets, while setState applies a Shown to the real pills. The later tests bind the stack to a
 * session on a scripted link, where setting a session value must reach the pills and a typed
 * password must reach the link.
 */
#include "viewerwindow/viewer_banners.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <string>
#include <vector>

#include "support/ui/ui_render.h"
#include "support/viewer_session_rig.h"
#include "ui/elided_label.h"
#include "ui/legend.h"
#include "ui/segment_bar.h"
#include "ui/vem.h"
#include "ui/vem_button.h"
#include "viewerwindow/viewer_lock_pill.h"
#include "viewerwindow/viewer_message_pill.h"
#include "viewerwindow/viewer_transfer_pill.h"

namespace tessaranth::ui {
namespace {

using testing::keepImageOnFailure;
using testing::pixelAt;
using testing::renderWidget;
using State = FileItem::State;

// With the default size of 100, the done count is also the percentage. The name is built from the
// id, so transfers in one list stay distinct.
FileItem transfer(std::string id, State state, std::uint64_t done = 0, std::uint64_t size = 100,
                  bool toPhone = true) {
  FileItem item;
  item.id = std::move(id);
  item.name = "report-" + item.id + ".pdf";
  item.size = size;
  item.done = done;
  item.toPhone = toPhone;
  item.state = std::move(state);
  return item;
}

// The base state for the tests: online with a picture, the one combination in which both the host
// message and the lock may show.
ViewerBanners::Shown onlineWithPicture() {
  ViewerBanners::Shown shown;
  shown.name = "Studio";
  shown.state = ViewerLinkState::online(false, "192.0.2.7");
  shown.hasPicture = true;
  return shown;
}

// Keeps the order, so a comparison checks the sequence as well as the choice.
std::vector<std::string> ids(const std::vector<FileItem>& items) {
  std::vector<std::string> out;
  for (const FileItem& item : items) out.push_back(item.id);
  return out;
}

// A stack that records the passwords it hands on.
struct BannersRig {
  // Declared before the banners because their callback writes into it. The callback holds this
  // rig's address, so a rig must stay where it was built.
  std::vector<std::string> attempts;
  ViewerBanners banners{[this](const std::string& password) { attempts.push_back(password); }};
};

TEST(ViewerBannersTest, AllFiveKindsShowAtOnceInTheirOrder) {
  BannersRig rig;
  ViewerBanners::Shown shown = onlineWithPicture();
  shown.hallOfMirrors = true;
  shown.hostMessage = "Updates are installing";
  shown.locked = true;
  shown.transfers = {transfer("o1", State::sending(), 40), transfer("i2", State::saving(), 10)};
  shown.notice = "Copied";
  rig.banners.setState(shown);

  // Transfers sit between the lock and the notice, in the order of the list they came in.
  const std::vector<QWidget*> expected = {
      &rig.banners.hallPill(),        &rig.banners.messagePill(),     &rig.banners.lockPill(),
      rig.banners.transferPill("o1"), rig.banners.transferPill("i2"), &rig.banners.noticePill()};
  EXPECT_EQ(rig.banners.shownBanners(), expected);
  EXPECT_EQ(rig.banners.hallPill().text().toStdString(),
            "Studio is also viewing this computer: the picture repeats inside itself.");
  EXPECT_EQ(rig.banners.hallPill().color(), Vem::amber());
  EXPECT_EQ(rig.banners.messagePill().text().toStdString(), "Updates are installing");
  EXPECT_EQ(rig.banners.lockPill().title().toStdString(), "Studio is locked");
  EXPECT_EQ(rig.banners.noticePill().color(), Vem::teal());
  EXPECT_FALSE(rig.banners.isHidden());

  // Rendered: banners stacked 8 apart, centred, each on its dark capsule.
  rig.banners.show();
  QApplication::processEvents();
  const QImage image = renderWidget(rig.banners);
  // Starting one gap above zero makes the first banner's expected y come out as 0, so the loop
  // needs no special first case.
  int previousBottom = -ViewerBanners::kSpacing;
  for (QWidget* banner : expected) {
    EXPECT_EQ(banner->y(), previousBottom + ViewerBanners::kSpacing);
    // QRect::bottom() is the last row inside the rectangle, hence the 1. A banner at y 0 with
    // height 30 has bottom 29, so the next one starts at 30 plus the gap of 8, at 38.
    previousBottom = banner->geometry().bottom() + 1;
    // Positions are whole pixels, so an odd amount of spare width leaves a banner half a pixel off
    // the true centre.
    EXPECT_NEAR(QRectF(banner->geometry()).center().x(), rig.banners.width() / 2.0, 1.0);
    // Inside the capsule, clear of its edge and its contents: the fill at its opacity.
    const QColor fill = pixelAt(image, QPointF(banner->geometry().center().x(), banner->y() + 2.5));
    EXPECT_GT(fill.alphaF(), 0.85);
    EXPECT_LT(fill.red(), 40);
  }
  // The stack ends with its last banner: no gap is added below it.
  EXPECT_EQ(rig.banners.height(), previousBottom);
  keepImageOnFailure(image, "viewer-banners");
  rig.banners.hide();
}

TEST(ViewerBannersTest, TheFirstThreeTransfersInProgressShowAndFinishedOnesNever) {
  struct Case {
    std::string label;
    std::vector<FileItem> transfers;
    std::vector<std::string> shown;
  };
  // Sending, waiting and saving count as in progress; done, failed and cancelled do not. The
  // filter has to run before the limit of three: in the third case, cutting first would leave a, b
  // and c and show only b.
  const std::vector<Case> cases = {
      {"five in progress",
       {transfer("a", State::sending()), transfer("b", State::waiting()),
        transfer("c", State::saving()), transfer("d", State::sending()),
        transfer("e", State::sending())},
       {"a", "b", "c"}},
      {"finished ones never, even with room",
       {transfer("a", State::done(), 100), transfer("b", State::failed("Gone")),
        transfer("c", State::cancelled()), transfer("d", State::sending())},
       {"d"}},
      {"finished ones do not take a place",
       {transfer("a", State::done(), 100), transfer("b", State::sending()),
        transfer("c", State::cancelled()), transfer("d", State::waiting()),
        transfer("e", State::saving()), transfer("f", State::sending())},
       {"b", "d", "e"}},
      {"none", {}, {}},
  };
  for (const Case& c : cases) {
    ViewerBanners::Shown shown = onlineWithPicture();
    shown.transfers = c.transfers;
    EXPECT_EQ(ids(ViewerBanners::plan(shown).transfers), c.shown) << c.label;
  }
}

TEST(ViewerBannersTest, WhenTheFirstTransferFinishesTheFourthMovesUpAndRowsKeepTheirWidgets) {
  BannersRig rig;
  ViewerBanners::Shown shown = onlineWithPicture();
  shown.transfers = {transfer("a", State::sending(), 10), transfer("b", State::sending(), 20),
                     transfer("c", State::sending(), 30), transfer("d", State::waiting()),
                     transfer("e", State::waiting())};
  rig.banners.setState(shown);
  // Kept to compare addresses after the next update: a row that goes on must keep its widget
  // rather than get a new one.
  ViewerTransferPill* b = rig.banners.transferPill("b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(rig.banners.transferPill("d"), nullptr);

  // Finishing "a" moves the shown three from a, b, c to b, c, d; "e" still waits for a place.
  shown.transfers[0].state = State::done();
  shown.transfers[0].done = 100;
  shown.transfers[1].done = 55;
  rig.banners.setState(shown);
  EXPECT_EQ(rig.banners.transferPill("a"), nullptr);
  EXPECT_EQ(rig.banners.transferPill("b"), b);
  // The reused pill must also take in the new count, 55 of 100.
  EXPECT_EQ(b->shownPercent().toStdString(), "55%");
  const std::vector<QWidget*> expected = {b, rig.banners.transferPill("c"),
                                          rig.banners.transferPill("d")};
  EXPECT_EQ(rig.banners.shownBanners(), expected);
}

TEST(ViewerBannersTest, PercentagesTruncateAndNeverRoundUp) {
  struct Case {
    FileItem item;
    double fraction;
    std::string percent;
  };
  // A size of 0 cannot be divided by, so the state decides: done reads as full, anything else as
  // empty. The fraction is not capped, 150 of 100 giving 1.5, but the text stops at 100%. In the
  // last row the double nearest to the ratio is exactly 1, yet the text must say 99%, so the
  // percentage cannot be taken from the rounded fraction. Multiplying done by 100 in 64 bits would
  // overflow there.
  const std::vector<Case> cases = {
      {transfer("z", State::waiting(), 0, 0), 0, "0%"},
      {transfer("z", State::sending(), 0, 0), 0, "0%"},
      {transfer("z", State::done(), 0, 0), 1, "100%"},
      {transfer("a", State::sending(), 999, 1000), 0.999, "99%"},
      {transfer("b", State::sending(), 29, 100), 0.29, "29%"},
      {transfer("c", State::sending(), 1, 3), 1.0 / 3, "33%"},
      {transfer("d", State::sending(), 100, 100), 1, "100%"},
      // A peer that counts more bytes than the file holds reads full, not 150%.
      {transfer("e", State::sending(), 150, 100), 1.5, "100%"},
      {transfer("f", State::sending(), UINT64_MAX - 1, UINT64_MAX), 1, "99%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent);
    // This comparison allows for the last bits of a double, while the text below must match
    // exactly.
    EXPECT_DOUBLE_EQ(ViewerTransferPill::fraction(c.item), c.fraction);
    EXPECT_EQ(ViewerTransferPill::percent(c.item), c.percent);
  }
  ViewerTransferPill pill(transfer("z", State::waiting(), 0, 0));
  EXPECT_EQ(pill.meter().value(), 0);
  // An empty file that is still waiting must light no segment at all.
  EXPECT_EQ(SegmentBar::litCount(pill.meter().value(), pill.meter().segments()), 0);
  EXPECT_EQ(pill.meter().segments(), 16);
  EXPECT_EQ(pill.meter().width(), 90);
}

TEST(ViewerBannersTest, ATransferShowsItsDirectionAndAMiddleShortenedName) {
  FileItem sent = transfer("o1", State::sending(), 5, 10, true);
  // The name has 173 characters, 80 + 9 + 80 + 4, so it has to be shortened. Cutting in the middle
  // keeps the start and the file extension, which the two checks on the text's ends rely on.
  sent.name = std::string(80, 'a') + "-holiday-" + std::string(80, 'z') + ".jpg";
  ViewerTransferPill pill(sent);
  EXPECT_EQ(pill.arrow().toStdString(), "↑");
  EXPECT_LE(pill.name().width(), ViewerTransferPill::kNameMaxWidth);
  EXPECT_TRUE(pill.name().isElided());
  EXPECT_TRUE(pill.name().text().startsWith("aaa"));
  EXPECT_TRUE(pill.name().text().endsWith("z.jpg"));
  // The same pill is given another item, so the arrow must follow toPhone on each update and not
  // only at construction.
  FileItem received = transfer("i1", State::saving(), 5, 10, false);
  pill.setItem(received);
  EXPECT_EQ(pill.arrow().toStdString(), "↓");
}

TEST(ViewerBannersTest, UnlockIsDisabledWhileEmptyAndEveryAttemptEmptiesTheField) {
  BannersRig rig;
  ViewerBanners::Shown shown = onlineWithPicture();
  shown.locked = true;
  rig.banners.setState(shown);
  ViewerLockPill& lock = rig.banners.lockPill();
  QLineEdit& field = lock.field();
  EXPECT_EQ(field.echoMode(), QLineEdit::Password);
  EXPECT_EQ(field.placeholderText().toStdString(), "Its password");
  EXPECT_EQ(field.width(), 150);
  EXPECT_FALSE(lock.unlockButton().isEnabled());

  // Return in the empty field still runs the steps (the session then sends nothing).
  QTest::keyClick(&field, Qt::Key_Return);
  // The field hands on even an empty password: Return does not depend on the button being enabled.
  EXPECT_EQ(rig.attempts, std::vector<std::string>{""});

  QTest::keyClicks(&field, "hunter2");
  EXPECT_TRUE(lock.unlockButton().isEnabled());
  QTest::keyClick(&field, Qt::Key_Return);
  // The field empties as soon as the attempt is handed on, without waiting for a result, and that
  // disables the button again.
  EXPECT_TRUE(field.text().isEmpty());
  EXPECT_FALSE(lock.unlockButton().isEnabled());

  // The ampersand marks a shortcut letter in Qt labels; here it must come through as typed. This
  // attempt goes through the button, the earlier ones through Return.
  QTest::keyClicks(&field, "s3cr&t");
  QTest::mouseClick(&lock.unlockButton(), Qt::LeftButton, {}, lock.unlockButton().rect().center());
  EXPECT_TRUE(field.text().isEmpty());
  EXPECT_EQ(rig.attempts, (std::vector<std::string>{"", "hunter2", "s3cr&t"}));
}

TEST(ViewerBannersTest, ThePasswordFieldRefusesMoreThanOneKibibyte) {
  BannersRig rig;
  QLineEdit& field = rig.banners.lockPill().field();
  // 512 two-byte characters are exactly 1024 bytes; one more byte is refused.
  const QString full(512, QChar(0x00E9));
  // insert() validates the outcome as typing does, so it meets the same limit as a user's keys.
  field.insert(full);
  EXPECT_EQ(field.text(), full);
  field.insert(QStringLiteral("x"));
  EXPECT_EQ(field.text(), full);
  field.clear();
  // Whether an oversized paste is refused whole or cut short is left open; only the bound of 1024
  // bytes is checked.
  field.insert(QString(2000, QLatin1Char('a')));
  EXPECT_LE(field.text().toUtf8().size(), 1024);
}

TEST(ViewerBannersTest, TheResultSaysUnlockedOnlyForDone) {
  struct Case {
    std::optional<std::string> result;
    std::string shown;
    QColor color;
  };
  // Success is the exact string "done". A capital letter or an empty string counts as a failure,
  // and only a missing result shows nothing.
  const std::vector<Case> cases = {
      {std::nullopt, "", QColor()},        {"done", "UNLOCKED", Vem::green()},
      {"Done", "DIDN'T WORK", Vem::red()}, {"wrong password", "DIDN'T WORK", Vem::red()},
      {"", "DIDN'T WORK", Vem::red()},
  };
  BannersRig rig;
  ViewerBanners::Shown shown = onlineWithPicture();
  shown.locked = true;
  for (const Case& c : cases) {
    shown.unlockResult = c.result;
    rig.banners.setState(shown);
    EXPECT_EQ(rig.banners.lockPill().shownResult().toStdString(), c.shown);
    // The case without a result has an invalid colour, since there is no text whose colour could
    // be checked.
    if (c.color.isValid()) {
      EXPECT_EQ(rig.banners.lockPill().result().color(), c.color);
    }
  }
}

TEST(ViewerBannersTest, ConditionsFollowTheLinkAndThePicture) {
  struct Case {
    std::string label;
    ViewerLinkState state;
    bool hasPicture;
    bool message;
    bool lock;
  };
  // The lock needs only an online link; the host message needs a picture as well. A picture left
  // from before does not bring either back while the link is down.
  const std::vector<Case> cases = {
      {"online with a picture", ViewerLinkState::online(false, "a"), true, true, true},
      // The state card shows the message until the first frame.
      {"online without a picture", ViewerLinkState::online(false, "a"), false, false, true},
      {"relinking", ViewerLinkState::relinking("Reconnecting…"), true, false, false},
      {"connecting", ViewerLinkState::connecting(), true, false, false},
      {"ended", ViewerLinkState::ended("Closed"), true, false, false},
  };
  for (const Case& c : cases) {
    ViewerBanners::Shown shown;
    shown.name = "Studio";
    shown.state = c.state;
    shown.hasPicture = c.hasPicture;
    // Each condition is switched on in every case, so a banner missing from the plan is missing
    // because of the link or the picture.
    shown.hostMessage = "Updating";
    shown.locked = true;
    shown.hallOfMirrors = true;
    shown.notice = "Copied";
    const ViewerBanners::Plan plan = ViewerBanners::plan(shown);
    EXPECT_EQ(plan.hostMessage.has_value(), c.message) << c.label;
    EXPECT_EQ(plan.lock, c.lock) << c.label;
    // The warning and the notice do not depend on the link.
    EXPECT_TRUE(plan.hallOfMirrors) << c.label;
    EXPECT_TRUE(plan.notice) << c.label;
  }
  BannersRig rig;
  // A default Shown has nothing to say, and the stack then hides itself instead of staying as an
  // empty widget.
  rig.banners.setState(ViewerBanners::Shown{});
  EXPECT_TRUE(rig.banners.isHidden());
  EXPECT_TRUE(rig.banners.shownBanners().empty());
}

TEST(ViewerBannersTest, ALongMessageWrapsAt520AndMakesItsPillTaller) {
  ViewerMessagePill pill(Vem::amber());
  pill.setText(QStringLiteral("Short"));
  pill.adjustSize();
  // The height of a single line is measured, not written as a number, so the comparison holds for
  // whatever font is in use.
  const int oneLine = pill.height();
  QString text;
  // Forty short words make a text of some 270 characters, with a space at each place where it may
  // wrap.
  for (int i = 0; i < 40; ++i) text += QStringLiteral("word%1 ").arg(i);
  text += QStringLiteral("end");
  pill.setText(text);
  pill.adjustSize();
  EXPECT_GE(pill.shownLines().size(), 2);
  EXPECT_GT(pill.height(), oneLine);
  // The 520 limits the text, not the pill: the insets on both sides and the spacing come on top.
  EXPECT_LE(pill.width(), 520 + 2 * ViewerPill::kSideInset + ViewerMessagePill::kSpacing + 6);
  // Nothing is cut: every word is on some line.
  EXPECT_EQ(pill.shownLines().join(' ').simplified(), text.simplified());
  // Rich-looking text stays as written.
  pill.setText(QStringLiteral("<b>not bold</b>"));
  EXPECT_EQ(pill.text().toStdString(), "<b>not bold</b>");
}

// The stack bound to a real session on a scripted link.
// This computer's clipboard on its way shows as a transfer of its own, after the lock and before
// the files, with its progress and a "Stop" that reaches the session; only while online.
TEST(ViewerBannersTest, TheClipboardOnItsWayShowsItsProgressAndStops) {
  int stops = 0;
  ViewerBanners banners([](const std::string&) {}, [&] { ++stops; }, nullptr);
  ViewerBanners::Shown shown = onlineWithPicture();
  shown.locked = true;
  shown.transfers = {transfer("o1", State::sending(), 40)};
  // 4.2 of 16 million bytes is 26.25%, which truncates to the 26% expected below.
  shown.clipboard = SessionLink::Upload{4'200'000, 16'000'000};
  banners.setState(shown);
  const std::vector<QWidget*> expected = {&banners.lockPill(), &banners.clipboardPill(),
                                          banners.transferPill("o1")};
  EXPECT_EQ(banners.shownBanners(), expected);
  ViewerTransferPill& pill = banners.clipboardPill();
  EXPECT_EQ(pill.arrow().toStdString(), "↑");
  EXPECT_EQ(pill.name().fullText().toStdString(), "Your clipboard");
  EXPECT_EQ(pill.shownPercent().toStdString(), "26%");
  ASSERT_NE(pill.stopButton(), nullptr);
  EXPECT_EQ(pill.stopButton()->label().toStdString(), "Stop");
  QTest::mouseClick(pill.stopButton(), Qt::LeftButton);
  EXPECT_EQ(stops, 1);
  // File transfers have no such button.
  EXPECT_EQ(banners.transferPill("o1")->stopButton(), nullptr);

  // The upload is still set here, so the relinking state alone must hide the pill. Further down
  // the link is online again and the upload is gone, which tests the other condition by itself.
  shown.state = ViewerLinkState::relinking("Reconnecting…");
  banners.setState(shown);
  EXPECT_TRUE(banners.clipboardPill().isHidden());
  shown.state = ViewerLinkState::online(false, "192.0.2.7");
  shown.clipboard.reset();
  banners.setState(shown);
  EXPECT_TRUE(banners.clipboardPill().isHidden());
}

// The session's clipboard on its way, as it publishes it, shows in the banner.
TEST(ViewerBannersTest, TheSessionsClipboardUploadShowsInTheBanner) {
  test::ViewerSessionRig rig;
  ViewerBanners banners(rig.session);
  rig.online();
  // No event loop runs between this and the checks, so the banner has to follow the session's
  // value at once.
  rig.session->clipboardUpload.set(SessionLink::Upload{1, 2});
  EXPECT_FALSE(banners.clipboardPill().isHidden());
  EXPECT_EQ(banners.clipboardPill().shownPercent().toStdString(), "50%");
  rig.session->clipboardUpload.set(std::nullopt);
  EXPECT_TRUE(banners.clipboardPill().isHidden());
}

TEST(ViewerBannersTest, TheLockBannerLeavesOnRelinkingAndReturnsAndAttemptsReachTheSession) {
  test::ViewerSessionRig rig;
  ViewerBanners banners(rig.session);
  rig.online();
  rig.session->locked.set(true);
  EXPECT_FALSE(banners.lockPill().isHidden());
  EXPECT_EQ(banners.lockPill().title().toStdString(), "Studio is locked");

  // The test does not touch the locked value while the link is down. The pill's return after
  // online() shows that the value is kept and only its display depends on the link.
  rig.offline();
  EXPECT_TRUE(banners.lockPill().isHidden());
  rig.online();
  EXPECT_FALSE(banners.lockPill().isHidden());

  // The counts below start from here, without what going online has sent.
  rig.link->take();
  QLineEdit& field = banners.lockPill().field();
  QTest::keyClick(&field, Qt::Key_Return);
  EXPECT_EQ(rig.link->count(MsgType::unlock), 0u);
  QTest::keyClicks(&field, "hunter2");
  QTest::keyClick(&field, Qt::Key_Return);
  ASSERT_EQ(rig.link->count(MsgType::unlock), 1u);
  // The payload is the password's bare bytes, with no wrapping around them.
  EXPECT_EQ(rig.link->of(MsgType::unlock)[0].payload, bytesOf(std::string("hunter2")));
  EXPECT_TRUE(field.text().isEmpty());

  // A host message without a picture stays on the card; the first frame brings the banner.
  rig.session->hostMessage.set("Updating");
  EXPECT_TRUE(banners.messagePill().isHidden());
  rig.session->hasPicture.set(true);
  EXPECT_FALSE(banners.messagePill().isHidden());
}

}  // namespace
}  // namespace tessaranth::ui
