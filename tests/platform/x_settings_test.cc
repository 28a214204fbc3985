/*
 * Checks how XSETTINGS bytes are parsed and how the icon theme they name reaches the drawn icons.
 * SettingsWriter builds the property in either byte order, and the parser tests hand its bytes,
 * whole or damaged, straight to XSettings::parse. The last test publishes such bytes on the test X
 * server through SettingsManager, then reads them back over a second connection. There the theme
 * name found decides which of two differently coloured icons is painted, so a single pixel shows
 * the result.
 */
#include "platform/x_settings.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "platform/app_icon_painter.h"
#include "platform/x_connection.h"
#include "support/png_probe.h"
#include "support/temp_folder.h"
#include "support/test_display.h"

namespace tessaranth {
namespace {

// An _XSETTINGS_SETTINGS property as a settings manager writes it.
class SettingsWriter {
 public:
  // The header takes 12 bytes: the byte order (1 for big endian, 0 for little), three of padding,
  // the serial and the count. head() relies on that size.
  explicit SettingsWriter(bool bigEndian, std::uint32_t serial = 7) : big_(bigEndian) {
    bytes_ += static_cast<char>(big_ ? 1 : 0);
    bytes_.append(3, '\0');
    u32(serial);
    u32(0);  // the count, filled in by each setting
  }
  // A negative value is written as its two's complement, so -400 goes out as 0xFFFFFE70.
  SettingsWriter& integer(const std::string& name, std::int32_t value) {
    head(0, name);
    u32(static_cast<std::uint32_t>(value));
    return *this;
  }
  // The stated length leaves out the padding: "Adwaita" is written as length 7 followed by 8
  // bytes.
  SettingsWriter& string(const std::string& name, const std::string& value) {
    head(1, name);
    u32(static_cast<std::uint32_t>(value.size()));
    padded(value);
    return *this;
  }
  SettingsWriter& color(const std::string& name, XSettings::Color c) {
    head(2, name);
    // The protocol puts blue before green.
    for (std::uint16_t v : {c.red, c.blue, c.green, c.alpha}) u16(v);
    return *this;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  // Starts a setting: type, a zero byte, name length, padded name and serial. The caller must
  // append the value right after it, or the next setting begins in the wrong place.
  void head(std::uint8_t type, const std::string& name) {
    // The count at offset 8 grows with each setting.
    const std::string rest = bytes_.substr(12);
    // Cuts the old count off together with the settings, which `rest` has already saved, then puts
    // the new count in front of them.
    bytes_.resize(8);
    u32(++count_);
    bytes_ += rest;
    bytes_ += static_cast<char>(type);
    bytes_ += '\0';
    u16(static_cast<std::uint16_t>(name.size()));
    padded(name);
    u32(1);  // last-change serial
  }
  // Fills up to a multiple of four: 17 bytes get 3 more. The outer modulus keeps a text of 8 from
  // getting 4 needless bytes.
  void padded(const std::string& text) {
    bytes_ += text;
    bytes_.append((4 - text.size() % 4) % 4, '\0');
  }
  void u16(std::uint16_t v) { number(v, 2); }
  void u32(std::uint32_t v) { number(v, 4); }
  // Big endian sends the highest byte first: for four bytes the shifts are 24, 16, 8, 0, and for
  // little endian 0, 8, 16, 24. Thus 42 becomes 00 00 00 2A or 2A 00 00 00.
  void number(std::uint32_t v, int size) {
    for (int i = 0; i < size; ++i) {
      const int shift = big_ ? 8 * (size - 1 - i) : 8 * i;
      bytes_ += static_cast<char>((v >> shift) & 0xFF);
    }
  }

  bool big_;
  std::uint32_t count_ = 0;
  std::string bytes_;
};

TEST(XSettingsTest, ReadsEveryTypeInBothByteOrders) {
  for (bool big : {false, true}) {
    // `auto` makes a copy, which is needed because bytes() returns a reference into a temporary
    // writer that is gone after this statement.
    const auto bytes = SettingsWriter(big, 42)
                           .integer("Net/DoubleClickTime", -400)
                           .string("Net/IconThemeName", "Papirus-Dark")
                           .color("Gtk/Colour", {1, 2, 3, 0xFFFF})
                           .string("Net/IconThemeName", "second value")
                           .string("Gtk/Empty", "")
                           .bytes();
    const auto settings = XSettings::parse(bytes);
    ASSERT_TRUE(settings.has_value()) << big;
    EXPECT_EQ(settings->serial, 42u);
    // Five settings were written, but Net/IconThemeName came twice; the first value is kept, as
    // the next check shows.
    EXPECT_EQ(settings->values.size(), 4u);
    EXPECT_EQ(settings->string(XSettings::kIconThemeName), "Papirus-Dark");
    EXPECT_EQ(settings->string("Gtk/Empty"), "");
    EXPECT_EQ(settings->values.at("Net/DoubleClickTime"), XSettings::Value(std::int32_t{-400}));
    EXPECT_EQ(settings->values.at("Gtk/Colour"),
              XSettings::Value(XSettings::Color{1, 2, 3, 0xFFFF}));
    // Asking for a string under an integer's name gives the same nullopt as a missing name,
    // whereas an empty string is a value of its own.
    EXPECT_EQ(settings->string("Net/DoubleClickTime"), std::nullopt);
    EXPECT_EQ(settings->string("Missing"), std::nullopt);
  }
}

// Damages one good little-endian property in one place at a time. The offsets used below hold only
// for this name: the setting starts at 12, its 17-byte name fills 16 to 35 with padding, the
// serial follows at 36 and the value's length at 40.
TEST(XSettingsTest, MalformedPropertiesGiveNothing) {
  const std::string good = SettingsWriter(false).string("Net/IconThemeName", "Adwaita").bytes();
  ASSERT_TRUE(XSettings::parse(good).has_value());
  // Cut anywhere inside the one setting.
  for (std::size_t size = 0; size < good.size(); ++size) {
    // The property has 52 bytes, the last being padding after "Adwaita", so even a cut that loses
    // nothing but padding must be refused.
    EXPECT_EQ(XSettings::parse(good.substr(0, size)), std::nullopt) << size;
  }
  std::string badOrder = good;
  badOrder[0] = 2;
  EXPECT_EQ(XSettings::parse(badOrder), std::nullopt);
  std::string unknownType = good;
  // Offset 12 holds the type of the first setting; the writer uses 0, 1 and 2.
  unknownType[12] = 3;
  EXPECT_EQ(XSettings::parse(unknownType), std::nullopt);
  // A count far beyond the bytes, and a string length far beyond them.
  std::string manySettings = good;
  manySettings.replace(8, 4, std::string("\xff\xff\xff\x7f", 4));
  EXPECT_EQ(XSettings::parse(manySettings), std::nullopt);
  std::string longString = good;
  // Rounding 0xFFFFFFFF up to a multiple of four in 32 bits would wrap to 0, so this also catches
  // a bounds check made after such a sum.
  longString.replace(40, 4, std::string("\xff\xff\xff\xff", 4));
  EXPECT_EQ(XSettings::parse(longString), std::nullopt);
  // No settings at all is a valid, empty property.
  const auto empty = XSettings::parse(SettingsWriter(true).bytes());
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->values.empty());
}

// A settings manager on the plain test display: a window owning _XSETTINGS_S0 with its property.
class SettingsManager {
 public:
  explicit SettingsManager(const std::string& display) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection_)) throw std::runtime_error("cannot connect");
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    // The window is never mapped; it just carries the property and owns the selection. An
    // input-only window must have depth 0 and no border.
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  }
  // The flush sends the buffered destroy request before the connection closes. With its window
  // gone, the selection has no owner.
  ~SettingsManager() {
    xcb_destroy_window(connection_, window_);
    xcb_flush(connection_);
    xcb_disconnect(connection_);
  }

  // May be called again to replace the settings. The property is written before the selection is
  // taken, so whoever finds the owner also finds its settings.
  void own(const std::string& settings) {
    const xcb_atom_t property = atom("_XSETTINGS_SETTINGS");
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, property, property, 8,
                        static_cast<std::uint32_t>(settings.size()), settings.data());
    xcb_set_selection_owner(connection_, window_, atom("_XSETTINGS_S0"), XCB_CURRENT_TIME);
    // The reply is not used. Waiting for it ensures that the server has handled the requests above
    // before another connection reads them.
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

 private:
  xcb_atom_t atom(const std::string& name) {
    // Creates the atom when it does not exist yet, at the cost of a round trip; without a reply
    // the result is 0, which is no atom.
    auto* reply = xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data()),
        nullptr);
    const xcb_atom_t value = reply ? reply->atom : 0;
    free(reply);
    return value;
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t window_ = 0;
};

TEST(XSettingsTest, OwnerOfTheSettingsSelectionChoosesTheIconTheme) {
  // A selection has one owner per display, so tests that share this lock file take turns.
  const test::XInputLock lock("xsettings.lock");
  const std::string display = test::testDisplay();
  auto opened = XConnection::open(display);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<XConnection>>(opened));
  const auto& connection = *std::get<std::unique_ptr<XConnection>>(opened);

  // Two themes with the same icon in different colours: the manager's choice decides.
  const test::TempFolder root("xsettings-theme");
  const std::string index =
      "[Icon Theme]\nDirectories=48x48/apps\n[48x48/apps]\nSize=48\nType=Fixed\n";
  root.write("icons/Chosen/index.theme", index);
  root.write("icons/hicolor/index.theme", index);
  const auto png = [](test::PngProbe::Pixel colour) {
    const auto bytes = test::PngProbe::solid(48, 48, colour);
    return std::string(bytes.begin(), bytes.end());
  };
  root.write("icons/Chosen/48x48/apps/application-x-executable.png", png({0, 0, 255, 255}));
  root.write("icons/hicolor/48x48/apps/application-x-executable.png", png({255, 0, 0, 255}));
  // Draws the icon for a program under the given theme, or under the fallback theme without a
  // name, and returns the pixel in the middle of the 128-pixel image. A failed drawing gives a
  // default pixel.
  const auto centre = [&](const std::optional<std::string>& name) {
    AppIconPainter painter(
        IconTheme(name.value_or(std::string(IconTheme::kFallbackTheme)), {root / "icons"}));
    const auto drawn = painter.draw("/usr/bin/tool", 128);
    const auto probe = test::PngProbe::decode(drawn.value_or(std::vector<std::uint8_t>{}));
    return probe ? probe->at(64, 64) : test::PngProbe::Pixel{};
  };

  SettingsManager manager(display);
  // A manager that runs but names no icon theme: the result is nullopt, and the red hicolor icon
  // is drawn.
  manager.own(SettingsWriter(false).integer("Net/CursorBlink", 1).bytes());
  EXPECT_EQ(AppIconPainter::themeNameOf(connection), std::nullopt);
  EXPECT_EQ(centre(AppIconPainter::themeNameOf(connection)),
            (test::PngProbe::Pixel{255, 0, 0, 255}));

  manager.own(SettingsWriter(false).string("Net/IconThemeName", "Chosen").bytes());
  const auto settings = XSettings::read(connection);
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(AppIconPainter::themeNameOf(connection), "Chosen");
  EXPECT_EQ(centre(AppIconPainter::themeNameOf(connection)),
            (test::PngProbe::Pixel{0, 0, 255, 255}));

  // A malformed property names no theme.
  manager.own("\x05garbage");
  EXPECT_EQ(AppIconPainter::themeNameOf(connection), std::nullopt);
}

}  // namespace
}  // namespace tessaranth
