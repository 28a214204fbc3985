/*
 * Checks the card that covers the remote picture while there is nothing live to show. The wording,
 * the choice of button and the hiding rule are static functions of the state or the values, so
 * they are tested without a widget as well as through one. The widget tests go through CardRig,
 * which hands new values to a real card and records the callbacks its button fires. Rendered
 * images then settle how much of a picture shows through, and the ring tests tie its animation to
 * state and visibility.
 */
#include "viewerwindow/viewer_state_card.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <string>
#include <vector>

#include "support/ui/ui_render.h"
#include "ui/led.h"
#include "ui/legend.h"
#include "ui/line_limited_label.h"
#include "ui/vem.h"
#include "ui/vem_button.h"
#include "viewer/viewer_keyring.h"

namespace tessaranth::ui {
namespace {

using State = ViewerLinkState;
using Button = ViewerStateCard::Button;
using testing::keepImageOnFailure;
using testing::pixelAt;
using testing::renderWidget;

// The detail expected while triesRelay keeps its default; the variant without the relay is spelled
// out in its own test.
const std::string kKeepsTrying =
    "Directly when it's on this network, through the relay from anywhere else. It keeps trying; "
    "Studio must be awake with Vembarlow running.";

// Holds a card with the values last given to it. The two callbacks append to fired through this,
// so fired is declared before the card and outlives it.
struct CardRig {
  std::vector<std::string> fired;
  ViewerStateCard card{{[this] { fired.emplace_back("pairAgain"); },
                        [this] { fired.emplace_back("connectAgain"); }}};
  ViewerStateCard::Values values;
  CardRig() {
    values.name = "Studio";
    card.resize(640, 480);
  }
  // Changes state, picture and host message together; the last two fall back to their defaults
  // when left out. Fields written straight into values, such as triesRelay, survive and reach the
  // card with the next call.
  void set(State state, bool hasPicture = false,
           std::optional<std::string> hostMessage = std::nullopt) {
    values.state = std::move(state);
    values.hasPicture = hasPicture;
    values.hostMessage = std::move(hostMessage);
    card.setValues(values);
  }
};

TEST(ViewerStateCardTest, EachStateHasItsIndicatorTextsAndButton) {
  struct Row {
    const char* what;
    State state;
    std::optional<std::string> hostMessage;
    bool ring;
    std::string legend;
    std::string title;
    std::string detail;
    Button button;
    std::string label;
  };
  const std::string pairHint = "Pair again: " + HostSystem::mac().pairingHint("Studio");
  const std::string keyringHint =
      "The key for Studio is kept in this computer's keyring (the Secret Service, as \"" +
      ViewerKeyring::defaultService() + "\"). Start or unlock the keyring, then try again.";
  // States still in progress show the ring and no button; failed and ended show the light and a
  // button. "Reconnecting" with the ellipsis character is replaced by the card's own sentence,
  // while three full stops or other words are shown as they came. When online, a host message
  // takes the place of the usual detail.
  const Row rows[] = {
      {"connecting", State::connecting(), std::nullopt, true, "Connecting", "Reaching Studio\u2026",
       kKeepsTrying, Button::none, ""},
      {"relinking, reconnecting", State::relinking("Reconnecting\u2026"), std::nullopt, true,
       "Reconnecting", "Reaching Studio again\u2026", kKeepsTrying, Button::none, ""},
      {"relinking with three full stops", State::relinking("Reconnecting..."), std::nullopt, true,
       "Reconnecting", "Reconnecting...", kKeepsTrying, Button::none, ""},
      {"relinking with another message", State::relinking("Disconnected"), std::nullopt, true,
       "Reconnecting", "Disconnected", kKeepsTrying, Button::none, ""},
      {"online without a picture", State::online(false, "10.0.0.2"), std::nullopt, true,
       "Starting the picture", "The first frame is on its way\u2026",
       "Linked. Waiting for Studio's screen.", Button::none, ""},
      {"online, relayed, with a host message", State::online(true, "relay"),
       "Screen recording is off there.", true, "Starting the picture",
       "The first frame is on its way\u2026", "Screen recording is off there.", Button::none, ""},
      {"failed, pairing needed", State::failed("The pairing is gone.", true), std::nullopt, false,
       "Not linked", "The pairing is gone.", pairHint, Button::pairAgain, "Pair again\u2026"},
      {"failed", State::failed("Can't reach Studio.", false), std::nullopt, false, "Not linked",
       "Can't reach Studio.", "Check that Vembarlow is running there.", Button::connectAgain,
       "Connect again"},
      {"failed, the keyring out of reach",
       State::keyringUnreachable("This computer's keyring can't be reached."), std::nullopt, false,
       "Not linked", "This computer's keyring can't be reached.", keyringHint, Button::tryAgain,
       "Try again"},
      {"failed with an empty message", State::failed("", false), std::nullopt, false, "Not linked",
       "", "Check that Vembarlow is running there.", Button::connectAgain, "Connect again"},
      {"ended", State::ended("Studio ended the link."), std::nullopt, false, "Disconnected",
       "Studio ended the link.", "Studio closed the link. Connect again when you want it back.",
       Button::connectAgain, "Connect again"},
  };
  CardRig rig;
  // A child widget reports itself visible only when its parents are shown, so the card must be up
  // before the isVisible checks below.
  rig.card.show();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // No picture in these rows: online with one would hide the card, and the children's visibility
    // would tell nothing.
    rig.set(row.state, false, row.hostMessage);
    EXPECT_EQ(ViewerStateCard::legend(row.state), row.legend);
    EXPECT_EQ(ViewerStateCard::title(row.state, "Studio"), row.title);
    EXPECT_EQ(ViewerStateCard::detail(rig.values), row.detail);
    EXPECT_EQ(ViewerStateCard::button(row.state), row.button);

    EXPECT_EQ(rig.card.ring()->isVisible(), row.ring);
    EXPECT_EQ(rig.card.ringRunning(), row.ring);
    EXPECT_EQ(rig.card.light()->isVisible(), !row.ring);
    // Colour and lit state are checked even in rows where the light is hidden, since they don't
    // depend on the state.
    EXPECT_EQ(rig.card.light()->color(), Vem::red());
    EXPECT_TRUE(rig.card.light()->isLit());
    EXPECT_EQ(rig.card.legendView()->text().toStdString(), row.legend);
    EXPECT_EQ(rig.card.legendView()->color(), Vem::amber());
    EXPECT_EQ(rig.card.titleView()->text().toStdString(), row.title);
    EXPECT_EQ(rig.card.detailView()->text().toStdString(), row.detail);
    EXPECT_EQ(rig.card.buttonView()->isVisible(), row.button != Button::none);
    if (row.button != Button::none) {
      EXPECT_EQ(rig.card.buttonView()->label().toStdString(), row.label);
      EXPECT_TRUE(rig.card.buttonView()->isPrimary());
      EXPECT_FALSE(rig.card.buttonView()->isDestructive());
    }
  }
}

TEST(ViewerStateCardTest, TheRelayIsNamedOnlyWhereTheLinkTriesIt) {
  CardRig rig;
  rig.card.show();
  for (State state : {State::connecting(), State::relinking("Reconnecting\u2026"),
                      State::relinking("No route to the host.")}) {
    SCOPED_TRACE(describe(state));
    // Written straight into values; the set that follows passes it to the card.
    rig.values.triesRelay = false;
    rig.set(state);
    EXPECT_EQ(rig.card.detailView()->text().toStdString(),
              "Directly when it's on this network. It keeps trying; Studio must be awake with "
              "Vembarlow running.");
    rig.values.triesRelay = true;
    rig.set(state);
    EXPECT_EQ(rig.card.detailView()->text().toStdString(), kKeepsTrying);
  }
}

TEST(ViewerStateCardTest, AnEmptyNameStillMakesEverySentence) {
  ViewerStateCard::Values values;
  values.state = State::connecting();
  EXPECT_EQ(ViewerStateCard::title(values.state, ""), "Reaching \u2026");
  // The two spaces are the ones on either side of the missing name: sentences are joined as they
  // are, without tidying.
  EXPECT_EQ(ViewerStateCard::title(State::relinking("Reconnecting\u2026"), ""),
            "Reaching  again\u2026");
  values.state = State::online(false, "");
  EXPECT_EQ(ViewerStateCard::detail(values), "Linked. Waiting for 's screen.");
  values.state = State::ended("");
  EXPECT_EQ(ViewerStateCard::detail(values),
            " closed the link. Connect again when you want it back.");
}

TEST(ViewerStateCardTest, TheCardHidesOnlyWhileOnlineWithAPicture) {
  struct Row {
    State state;
    bool hasPicture;
    bool hidden;
  };
  // Both conditions are needed. A picture kept from before a dropped link doesn't hide the card,
  // and neither does being online before the first frame.
  const Row rows[] = {
      {State::online(false, "a"), true, true},   {State::online(true, "relay"), true, true},
      {State::online(false, "a"), false, false}, {State::relinking("x"), true, false},
      {State::connecting(), true, false},        {State::ended("x"), true, false},
  };
  for (const Row& row : rows) {
    ViewerStateCard::Values values;
    values.state = row.state;
    values.hasPicture = row.hasPicture;
    EXPECT_EQ(ViewerStateCard::hidden(values), row.hidden);
  }
}

TEST(ViewerStateCardTest, ALongMessageWrapsInsideItsWidthAndPushesTheButtonDown) {
  CardRig rig;
  std::string longText;
  // The hyphens make long words, so the text, 12 copies of 43 characters, tests wrapping with few
  // spaces to break at.
  for (int i = 0; i < 12; ++i) longText += "Studio-can't-reach-its-screen-recorder-now ";
  rig.set(State::failed(longText, false));
  rig.values.hostMessage = longText;
  // Online without a picture, the host message becomes the detail, which puts the long text into
  // the label measured below.
  rig.set(State::online(false, "a"), false, longText);
  rig.card.show();
  rig.card.resize(900, 700);
  LineLimitedLabel* detail = rig.card.detailView();
  EXPECT_LE(detail->width(), ViewerStateCard::kDetailWidth);
  EXPECT_GT(detail->shownLines().size(), 3);
  // Wrapping may drop spaces at line ends, so both sides are compared without them. Equal text
  // then means that no line was cut or elided.
  EXPECT_EQ(detail->shownLines().join(QString()).remove(QLatin1Char(' ')),
            QString::fromStdString(longText).remove(QLatin1Char(' ')));
  EXPECT_GE(detail->height(), detail->heightForWidth(detail->width()));
  // The card never asks for more than a narrow window.
  EXPECT_LE(rig.card.minimumSizeHint().width(), 480);

  // Now the long text is the title and the button is back, so a tall title must push both the
  // detail and the button down.
  rig.set(State::failed(longText, false));
  // One pixel taller than before, because Qt sends no resize event when the size stays the same.
  rig.card.resize(900, 701);
  // Measured from the height the detail needs, not the height it has, so a squeezed label can't
  // hide an overlap.
  EXPECT_GE(rig.card.buttonView()->y(), detail->y() + detail->heightForWidth(detail->width()));
}

TEST(ViewerStateCardTest, TheRingTurnsOnceEveryOnePointFourSeconds) {
  struct Row {
    double seconds;
    double phase;
  };
  // The phase is the fraction of a 1.4 s turn: 0.35 / 1.4 = 0.25, and 1400.7 / 1.4 = 1000.5 leaves
  // 0.5. A negative time wraps forward, so -0.7 gives 0.5 and not -0.5.
  const Row rows[] = {{0, 0}, {0.7, 0.5}, {1.4, 0}, {0.35, 0.25}, {1400.7, 0.5}, {-0.7, 0.5}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.seconds);
    EXPECT_NEAR(ViewerStateCard::ringPhase(row.seconds), row.phase, 1e-9);
  }
  // The rig is a temporary that dies at the end of this statement, so the ring's values are copied
  // out of it.
  const DotRing::Values ring = CardRig().card.ring()->values();
  EXPECT_EQ(ring.dots, 36);
  EXPECT_DOUBLE_EQ(ring.dotSize, 2.6);
  EXPECT_EQ(ring.color, Vem::amber());
  EXPECT_TRUE(ring.travelling);
  EXPECT_EQ(ring.progress, 0);
  EXPECT_EQ(CardRig().card.ring()->size(), QSize(44, 44));
}

TEST(ViewerStateCardTest, TheRingRunsOnlyWhileItShows) {
  CardRig rig;
  rig.set(State::connecting());
  // The state already calls for the ring; being hidden is what holds it back.
  EXPECT_FALSE(rig.card.ringRunning()) << "not shown yet";
  rig.card.show();
  EXPECT_TRUE(rig.card.ringRunning());
  rig.card.hide();
  EXPECT_FALSE(rig.card.ringRunning());
  rig.card.show();
  // A minimized or covered window.
  rig.card.setOnScreen(false);
  EXPECT_FALSE(rig.card.ringRunning());
  rig.card.setOnScreen(true);
  EXPECT_TRUE(rig.card.ringRunning());
  // The card is still shown and on screen here, so it is the state alone that stops the ring.
  rig.set(State::ended("gone"));
  EXPECT_FALSE(rig.card.ringRunning());
}

TEST(ViewerStateCardTest, ButtonsActAndConnectAgainLeadsToConnecting) {
  CardRig rig;
  rig.card.show();
  // The second argument says that pairing is needed, which selects the pairAgain callback over
  // connectAgain.
  rig.set(State::failed("gone", true));
  rig.card.buttonView()->click();
  EXPECT_EQ(rig.fired, std::vector<std::string>{"pairAgain"});
  // With the key out of reach, trying again starts the link: nothing was forgotten.
  rig.fired.clear();
  rig.set(State::keyringUnreachable("This computer's keyring can't be reached."));
  rig.card.buttonView()->click();
  EXPECT_EQ(rig.fired, std::vector<std::string>{"connectAgain"});

  // The link publishes connecting when it starts again; the card follows.
  rig.fired.clear();
  rig.set(State::ended("Studio ended the link."));
  // Plays the link's part by publishing connecting during the click. The card therefore hides the
  // button while its clicked signal is still being delivered, and must cope with that.
  QObject::connect(rig.card.buttonView(), &QAbstractButton::clicked, &rig.card,
                   [&rig] { rig.set(State::connecting()); });
  rig.card.buttonView()->click();
  EXPECT_EQ(rig.fired, std::vector<std::string>{"connectAgain"});
  EXPECT_TRUE(rig.card.ring()->isVisible());
  EXPECT_FALSE(rig.card.light()->isVisible());
  EXPECT_FALSE(rig.card.buttonView()->isVisible());
  EXPECT_EQ(rig.card.legendView()->text().toStdString(), "Connecting");
}

TEST(ViewerStateCardTest, TheBackdropLetsAPictureShowThrough) {
  for (const bool picture : {false, true}) {
    SCOPED_TRACE(picture);
    CardRig rig;
    // With a picture this is the state in which the card hides itself; it is rendered all the
    // same, to sample the backdrop.
    rig.set(State::online(false, "a"), picture);
    const QImage image = renderWidget(rig.card);
    // Far from the glow at the top's middle.
    const QColor corner = pixelAt(image, QPointF(4, 470));
    // At 0.72 the backdrop dims the picture and lets 28 percent of it through.
    EXPECT_NEAR(corner.alphaF(), picture ? 0.72 : 1.0, 0.01);
    // The amber glow warms the top's middle.
    const QColor top = pixelAt(image, QPointF(320, 2));
    EXPECT_GT(top.red(), corner.red());
    keepImageOnFailure(image, picture ? "card-with-picture" : "card-without-picture");
  }
}

TEST(ViewerStateCardTest, OverAPictureTheItemsStandOnAnOpaquePlate) {
  for (State state : {State::relinking("Reconnecting\u2026"), State::failed("Gone.", true),
                      State::connecting()}) {
    SCOPED_TRACE(describe(state));
    CardRig rig;
    rig.set(state, true);
    rig.card.show();
    // Lets the layout settle, so the geometries read below belong to the image just rendered.
    QApplication::processEvents();
    const QImage image = renderWidget(rig.card);
    const QRect title = rig.card.titleView()->geometry();
    const QRect detail = rig.card.detailView()->geometry();
    // The first sample point is the midpoint between the two labels, which lies in a gap only if
    // they don't touch or overlap.
    ASSERT_LT(title.bottom(), detail.top());
    // Between the title and the detail, and beside the detail's lines: nothing of the picture
    // shows through there.
    for (QPointF inside : {QPointF(320, (title.bottom() + detail.top()) / 2.0),
                           QPointF(detail.left() - 8, detail.center().y())}) {
      EXPECT_NEAR(pixelAt(image, inside).alphaF(), 1.0, 0.01) << inside.x() << "," << inside.y();
    }
    // Away from the items the dimmed picture still shows.
    EXPECT_NEAR(pixelAt(image, QPointF(4, 470)).alphaF(), 0.72, 0.01);
    keepImageOnFailure(image, "card-plate");

    // Without a picture the backdrop is opaque already: no plate.
    rig.set(state, false);
    // Going from a picture to none on the same card must also clear the plate that was there.
    EXPECT_TRUE(rig.card.plate().isEmpty());
  }
}

}  // namespace
}  // namespace tessaranth::ui
