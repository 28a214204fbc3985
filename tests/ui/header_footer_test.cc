/*
 * Checks the texts and colours of HeaderView and FooterView against values published on a
 * FakeHostUi, together with the static functions that derive some of them. Most tests assign to
 * the host and read the widget on the next line, without running the event loop, so the views must
 * update within the assignment. Only the test of the cut host name runs events first, because its
 * result depends on the width the layout gives the label.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "phone/phone_screen.h"
#include "support/ui/fake_host_ui.h"
#include "ui/elided_label.h"
#include "ui/footer_link.h"
#include "ui/footer_view.h"
#include "ui/header_view.h"
#include "ui/vem.h"
#include "ui/vem_button.h"

namespace tessaranth::ui {
namespace {

using testing::FakeHostUi;

using Kind = PhoneScreen::Kind;

TEST(HeaderFooterTest, StatusLineAndColourFollowTheLinkAndTheListener) {
  struct Case {
    const char* name;
    std::optional<HostLink> link;
    bool listening;
    PhoneScreen phone;
    QString status;
    QColor colour;
  };
  // The cases fix an order of precedence. A linked computer reads "Being viewed" even while the
  // phone screen is sharing, a linked phone comes next, and listening matters only with nothing
  // linked. The "listening" case also has a sharing screen, which must not show without a link.
  const std::vector<Case> cases = {
      {"a computer viewing while a phone's screen is shown", FakeHostUi::link("Ada", "mac"), true,
       PhoneScreen(Kind::sharing), "Being viewed", Vem::green()},
      {"a phone showing its screen here", FakeHostUi::link("Pixel"), false,
       PhoneScreen(Kind::sharing), "Linked · phone on screen", Vem::green()},
      {"a phone", FakeHostUi::link("Pixel"), false, PhoneScreen(Kind::ready), "Linked",
       Vem::green()},
      {"listening", std::nullopt, true, PhoneScreen(Kind::sharing), "Online · awaiting link",
       Vem::amber()},
      {"not listening", std::nullopt, false, PhoneScreen(Kind::notLinked), "Starting", Vem::red()},
  };
  FakeHostUi host;
  HeaderView header(host);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HeaderView::statusLine(c.link, c.listening, c.phone), c.status);
    // The colour takes no account of the phone screen: any link here is green, and without one
    // listening decides between amber and red.
    EXPECT_EQ(HeaderView::headerColor(c.link, c.listening), c.colour);
    // The widget follows the published values.
    host.phoneScreen() = c.phone;
    // Dropping the link first makes each linked case a fresh link, even where neighbours share
    // one, as the two Pixel cases do. The header must end up right whatever it showed in between.
    host.state().link = std::nullopt;
    host.state().listening = c.listening;
    host.state().link = c.link;
    EXPECT_EQ(header.status(), c.status);
    EXPECT_EQ(header.color(), c.colour);
  }
}

// The phone starts and stops sharing while the link stays as it is: the header follows the phone
// screen's own changes through every state it can take. Only a linked phone's status shows them.
TEST(HeaderFooterTest, StatusFollowsThePhoneScreenOnItsOwn) {
  struct Case {
    PhoneScreen phone;
    QString status;  // with a phone linked
  };
  const QString linked = QStringLiteral("Linked");
  const QString onScreen = QStringLiteral("Linked · phone on screen");
  // The list is played in order on one header. Each ended state follows a sharing one, so the
  // status has to change back and cannot pass by staying as it was.
  const std::vector<Case> cases = {
      {PhoneScreen(Kind::notLinked), linked},
      {PhoneScreen(Kind::reachable), linked},
      {PhoneScreen(Kind::reaching), linked},
      {PhoneScreen(Kind::connecting), linked},
      {PhoneScreen(Kind::unsupported), linked},
      {PhoneScreen(Kind::ready), linked},
      {PhoneScreen(Kind::requesting), linked},
      {PhoneScreen(Kind::asking), linked},
      {PhoneScreen(Kind::sharing), onScreen},
      // Sharing stops, then ends with reasons of each kind.
      {PhoneScreen(Kind::ready), linked},
      {PhoneScreen(Kind::sharing), onScreen},
      {PhoneScreen::ended(""), linked},
      {PhoneScreen(Kind::sharing), onScreen},
      {PhoneScreen::ended(std::string(PhoneScreen::Reason::stopped)), linked},
      {PhoneScreen(Kind::sharing), onScreen},
      {PhoneScreen::ended(std::string(PhoneScreen::Reason::gone)), linked},
      {PhoneScreen(Kind::sharing), onScreen},
      {PhoneScreen::ended(std::string(PhoneScreen::Reason::locked)), linked},
  };
  struct Peer {
    const char* name;
    std::optional<HostLink> link;
    std::optional<QString> status;  // whatever the phone screen's state; none: the table's
  };
  const std::vector<Peer> peers = {
      {"a phone linked", FakeHostUi::link("Pixel"), std::nullopt},
      {"a computer viewing", FakeHostUi::link("Ada", "linux"), QStringLiteral("Being viewed")},
      {"nothing linked", std::nullopt, QStringLiteral("Online · awaiting link")},
  };
  for (const auto& peer : peers) {
    SCOPED_TRACE(peer.name);
    FakeHostUi host;
    // Listening stays on for every peer, so the unlinked one reads as awaiting a link and is
    // amber; "Starting" and red cannot occur here.
    host.state().listening = true;
    host.state().link = peer.link;
    // Built after the link is set, and from then on only the phone screen changes. A header that
    // refreshed on link changes alone would fail at the first sharing state.
    HeaderView header(host);
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << "phone screen " << static_cast<int>(c.phone.kind())
                                        << " '" << c.phone.reason() << "'");
      host.phoneScreen() = c.phone;
      // A peer with a status of its own keeps it through the whole list; only the linked phone
      // falls back to the table's text.
      EXPECT_EQ(header.status().toStdString(), peer.status.value_or(c.status).toStdString());
      EXPECT_EQ(header.color(), peer.link ? Vem::green() : Vem::amber());
    }
  }
}

TEST(HeaderFooterTest, ALongHostNameEndsInAnEllipsis) {
  FakeHostUi host;
  host.name = "A computer with a name far too long for the header of a window this narrow";
  HeaderView header(host);
  header.resize(560, header.sizeHint().height());
  header.show();
  // The label gets its real width from the layout, and what it cuts off depends on that width.
  QApplication::processEvents();
  const ElidedLabel& line = header.hostLine();
  // fullText() keeps the whole line, in capitals, while text() is what is shown after cutting.
  EXPECT_EQ(line.fullText(), "HOST · " + QString::fromStdString(host.name).toUpper());
  EXPECT_TRUE(line.isElided());
  EXPECT_TRUE(line.text().endsWith(QStringLiteral("…"))) << line.text().toStdString();

  // At the same width of 560 a short name must come through whole, so the ellipsis above is due to
  // the name's length.
  FakeHostUi shortName;
  shortName.name = "Desk";
  HeaderView fits(shortName);
  fits.resize(560, fits.sizeHint().height());
  fits.show();
  QApplication::processEvents();
  EXPECT_EQ(fits.hostLine().text(), "HOST · DESK");
}

SiteLinks site(const std::string& base) {
  return SiteLinks{base, base + "mac/", base + "privacy/", base + "terms/"};
}

TEST(HeaderFooterTest, TheErrorRowComesAndGoesWithTheError) {
  FakeHostUi host;
  FooterView footer(host, site("https://vembarlow.invalid/"));
  footer.show();
  EXPECT_FALSE(footer.showsError());

  host.state().lastError = std::string("Lid-closed setup failed: no\nlogind");
  EXPECT_TRUE(footer.showsError());
  // The newline in the message comes out as Qt's line separator character, so the text still
  // breaks there but is not equal to the published string.
  EXPECT_EQ(footer.errorText().text(),
            QStringLiteral("Lid-closed setup failed: no") + QChar::LineSeparator + "logind");
  EXPECT_TRUE(footer.errorText().wordWrap());

  QTest::mouseClick(&footer.dismissButton(), Qt::LeftButton, {},
                    footer.dismissButton().rect().center());
  // Dismissing clears the error in the host's state, and the row goes because of that. Hiding only
  // the row would leave the old error published.
  EXPECT_EQ(host.state().lastError.get(), std::nullopt);
  EXPECT_FALSE(footer.showsError());

  // A dismissal covers just the error it was made for; the next one brings the row back.
  host.state().lastError = std::string("Launch at login: refused");
  EXPECT_TRUE(footer.showsError());
  EXPECT_EQ(footer.errorText().text(), "Launch at login: refused");
}

TEST(HeaderFooterTest, AddressesAndPortAreSelectableCaptions) {
  struct Case {
    std::vector<std::string> addresses;
    QString line;
  };
  // Addresses keep their given order and are joined by a middle dot with two spaces on each side.
  // An empty list gives words instead of a blank line.
  const std::vector<Case> cases = {
      {{"192.168.1.5", "10.8.0.2"}, "192.168.1.5  ·  10.8.0.2"},
      {{"192.168.1.5"}, "192.168.1.5"},
      {{}, "no network"},
  };
  FakeHostUi host;
  // The port is set before the footer is built, unlike the addresses, which change while it is on
  // show.
  host.portNumber = 52701;
  FooterView footer(host, site("https://vembarlow.invalid/"));
  footer.resize(700, footer.sizeHint().height());
  footer.show();
  for (const auto& c : cases) {
    EXPECT_EQ(FooterView::addressLine(c.addresses), c.line);
    host.state().addresses = c.addresses;
    // addressLine() leaves the case alone and the label shows capitals, which makes a difference
    // only for "no network".
    EXPECT_EQ(footer.addresses().fullText(), c.line.toUpper());
  }
  // Relies on the empty list being the last case, as the footer still shows whatever the loop
  // published last.
  EXPECT_EQ(footer.addresses().text(), "NO NETWORK");
  EXPECT_EQ(footer.port().text(), "PORT 52701");
  for (const QLabel* label : std::vector<const QLabel*>{&footer.addresses(), &footer.port()}) {
    EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByKeyboard);
  }
}

TEST(HeaderFooterTest, LinksNameTheSiteAndShowTheirAddress) {
  struct Case {
    std::string site;
    QString first;
  };
  // The label is the host name alone, so the port 8443 and the path /app/ are left out. A file
  // address has no host and falls back to "Website".
  const std::vector<Case> cases = {
      {"https://vembarlow.invalid/", "vembarlow.invalid"},
      {"https://vembarlow.invalid:8443/app/", "vembarlow.invalid"},
      {"file:///srv/vembarlow/", "Website"},
  };
  FakeHostUi host;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.site);
    EXPECT_EQ(FooterView::siteLabel(QString::fromStdString(c.site)), c.first);
    FooterView footer(host, site(c.site));
    const auto links = footer.links();
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(links[0]->text(), c.first);
    // The first link is labelled with the site's name but opens its mac/ page, not the base
    // address.
    EXPECT_EQ(links[0]->address().toStdString(), c.site + "mac/");
    EXPECT_EQ(links[1]->text(), "Privacy");
    EXPECT_EQ(links[2]->text(), "Terms");
    for (const FooterLink* link : links) {
      EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
      EXPECT_EQ(link->toolTip(), link->address());
    }
  }
  // Without site addresses the footer makes no links, so code that indexes links() must check its
  // size first.
  FooterView noSite(host, SiteLinks{});
  EXPECT_TRUE(noSite.links().empty());
}

}  // namespace
}  // namespace tessaranth::ui
