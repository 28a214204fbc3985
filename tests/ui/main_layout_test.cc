/*
 * Checks the layout rules of the main window as plain functions of their inputs, with no window or
 * widget made. The inputs say what is linked, paired, stored and being transferred; from them the
 * layout picks the sections, weighs them by their rows and cuts them into a left and a right
 * column. Those columns then feed the later steps: the section numbers, and the one or two columns
 * shown at a given width.
 */
#include "ui/main_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaranth::ui {
namespace {

using S = Section;

// The devices made here share one id, so the tests can depend only on how many there are and of
// what kind.
PairedDevice device(std::optional<std::string> kind) {
  PairedDevice d;
  d.id = "00112233445566778899aabbccddeeff";
  d.name = "Device";
  d.kind = std::move(kind);
  return d;
}

// A link without `computer` is a phone's.
HostLink linkOf(std::optional<std::string> computer) {
  HostLink link;
  link.name = "Peer";
  link.computer = std::move(computer);
  return link;
}

struct SplitCase {
  std::string name;
  MainLayout::Inputs inputs;
  std::vector<S> left;
  std::vector<S> right;
};

TEST(MainLayoutTest, SplitsTheSectionsIntoBalancedColumns) {
  MainLayout::Inputs setupNeeded;
  setupNeeded.needsSetup = true;
  // The linked phone is there to show that it brings no phone section while setup is needed.
  setupNeeded.link = linkOf(std::nullopt);

  MainLayout::Inputs phoneLinked;
  phoneLinked.link = linkOf(std::nullopt);
  phoneLinked.devices = {device(std::nullopt)};

  MainLayout::Inputs onlyComputers;
  onlyComputers.devices = {device("linux")};

  MainLayout::Inputs tenTransfers;
  tenTransfers.devices = {device("mac")};
  // Ten transfers make 11 rows of files, more than the 9 of devices, system and updates together,
  // so files fills the left column alone.
  tenTransfers.transfers = 10;

  MainLayout::Inputs computerViewing;
  // The link is to a computer, so the phone section stays away although a phone is paired.
  computerViewing.link = linkOf("linux");
  computerViewing.devices = {device(std::nullopt), device("linux")};

  // files 4 + 1 and other computers 2 + 1 weigh 9.4 together, as system and updates do: the cuts
  // after the second and the third section differ by 1.7 each, and the first of them wins.
  MainLayout::Inputs tie;
  tie.devices = {device("mac")};
  tie.transfers = 4;
  tie.storedHosts = 2;

  const std::vector<SplitCase> cases = {
      {"setup needed", setupNeeded, {S::setup}, {S::pair, S::otherComputers}},
      {"phone linked",
       phoneLinked,
       {S::phone, S::files, S::otherComputers, S::devices},
       {S::system, S::updates}},
      {"only computers paired",
       onlyComputers,
       {S::files, S::otherComputers, S::devices},
       {S::system, S::updates}},
      {"ten transfers",
       tenTransfers,
       {S::files},
       {S::otherComputers, S::devices, S::system, S::updates}},
      {"a computer viewing while a phone is paired",
       computerViewing,
       {S::files, S::otherComputers, S::devices},
       {S::system, S::updates}},
      {"equal differences",
       tie,
       {S::files, S::otherComputers},
       {S::devices, S::system, S::updates}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto columns = MainLayout::columns(c.inputs);
    EXPECT_EQ(columns.left, c.left);
    EXPECT_EQ(columns.right, c.right);
  }
}

// Files has a row for each transfer, one more, and another for a note: 2 transfers with a note
// make 4. Other computers adds one row to its hosts but counts at most 5 of them, so 5 and 9 hosts
// both make 6. Devices has a row for each device and never fewer than one.
TEST(MainLayoutTest, WeighsEachSectionByItsRows) {
  MainLayout::Inputs inputs;
  struct Case {
    S section;
    std::size_t transfers;
    bool note;
    std::size_t hosts;
    std::size_t devices;
    int rows;
  };
  const std::vector<Case> cases = {
      {S::phone, 0, false, 0, 0, 1},          {S::files, 0, false, 0, 0, 1},
      {S::files, 10, false, 0, 0, 11},        {S::files, 2, true, 0, 0, 4},
      {S::otherComputers, 0, false, 4, 0, 5}, {S::otherComputers, 0, false, 5, 0, 6},
      {S::otherComputers, 0, false, 9, 0, 6}, {S::devices, 0, false, 0, 0, 1},
      {S::devices, 0, false, 0, 3, 3},        {S::system, 0, false, 0, 0, 5},
      {S::updates, 0, false, 0, 0, 3},        {S::setup, 0, false, 0, 0, 4},
      {S::pair, 0, false, 0, 0, 4},
  };
  for (const auto& c : cases) {
    inputs.transfers = c.transfers;
    inputs.filesNote = c.note;
    inputs.storedHosts = c.hosts;
    // Rows are counted even for sections these inputs wouldn't show: setup and pair have 4
    // although setup isn't needed.
    inputs.devices.assign(c.devices, device(std::nullopt));
    EXPECT_EQ(MainLayout::rows(c.section, inputs), c.rows)
        << MainLayout::title(c.section) << " " << c.transfers << " " << c.hosts << " " << c.devices;
  }
}

TEST(MainLayoutTest, ShowsThePhoneSectionForAPhone) {
  MainLayout::Inputs inputs;
  EXPECT_FALSE(MainLayout::showsPhone(inputs)) << "nothing paired";
  inputs.devices = {device("mac"), device("linux")};
  EXPECT_FALSE(MainLayout::showsPhone(inputs)) << "only computers";
  // One such device is enough, even beside the two computers.
  inputs.devices.push_back(device("tablet"));
  EXPECT_TRUE(MainLayout::showsPhone(inputs)) << "a kind other than a computer's";
  inputs.devices = {device(std::nullopt)};
  EXPECT_TRUE(MainLayout::showsPhone(inputs)) << "no kind";
  // The phone without a kind is still paired here, yet the linked computer overrules it.
  inputs.link = linkOf("mac");
  EXPECT_FALSE(MainLayout::showsPhone(inputs)) << "the link decides";
  // With no devices left, only the link can bring the section.
  inputs.devices = {};
  inputs.link = linkOf(std::nullopt);
  EXPECT_TRUE(MainLayout::showsPhone(inputs)) << "a linked phone";
}

TEST(MainLayoutTest, NumbersRunDownTheLeftColumnThenTheRight) {
  MainLayout::Inputs inputs;
  inputs.link = linkOf(std::nullopt);
  const auto columns = MainLayout::columns(inputs);
  // The left column holds four sections, so the right one starts at 05. Setup and pair are in
  // neither column here and fall back to 01.
  const std::vector<std::pair<S, std::string>> expected = {
      {S::phone, "01"},  {S::files, "02"},   {S::otherComputers, "03"}, {S::devices, "04"},
      {S::system, "05"}, {S::updates, "06"}, {S::setup, "01"},          {S::pair, "01"}};
  for (const auto& [section, number] : expected) {
    EXPECT_EQ(MainLayout::number(section, columns), number) << MainLayout::title(section);
  }
}

TEST(MainLayoutTest, LeavesOutSectionsWithoutAPanel) {
  MainLayout::Inputs inputs;
  inputs.needsSetup = true;
  // The second argument lists the sections that have a panel. Pair keeps to the right column even
  // when setup is missing from the left.
  auto columns = MainLayout::columns(inputs, {S::pair});
  EXPECT_TRUE(columns.left.empty());
  EXPECT_EQ(columns.right, std::vector<S>{S::pair});
  EXPECT_EQ(MainLayout::number(S::pair, columns), "01");
  // The empty left column is dropped: the pair panel stands alone at the full width.
  const auto shown = MainLayout::shown(columns, 1000);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], std::vector<S>{S::pair});
  EXPECT_EQ(MainLayout::columnWidth(1000, shown.size()), 1000);

  inputs.needsSetup = false;
  columns = MainLayout::columns(inputs, {S::pair});
  // Pair belongs to setup only, so once setup is done nothing on the list remains and no column is
  // shown.
  EXPECT_TRUE(MainLayout::shown(columns, 1000).empty());

  inputs.devices = {device(std::nullopt)};
  columns = MainLayout::columns(inputs, {S::phone, S::system});
  EXPECT_EQ(columns.left, std::vector<S>{S::phone});
  EXPECT_EQ(columns.right, std::vector<S>{S::system});
}

TEST(MainLayoutTest, TwoColumnsFromAContentWidthOf880) {
  MainLayout::Inputs inputs;
  inputs.needsSetup = true;
  const auto columns = MainLayout::columns(inputs);

  const auto wide = MainLayout::shown(columns, 880);
  ASSERT_EQ(wide.size(), 2u);
  EXPECT_EQ(wide[0], std::vector<S>{S::setup});
  EXPECT_EQ(wide[1], (std::vector<S>{S::pair, S::otherComputers}));
  // The gap between the columns is taken off before halving: 880 = 428 + 24 + 428.
  EXPECT_EQ(MainLayout::columnWidth(880, 2), 428);

  const auto narrow = MainLayout::shown(columns, 879);
  ASSERT_EQ(narrow.size(), 1u);
  // One pixel less joins the columns into one, the left column's sections first, so the order of
  // the numbers is kept.
  EXPECT_EQ(narrow[0], (std::vector<S>{S::setup, S::pair, S::otherComputers}));
  EXPECT_EQ(MainLayout::columnWidth(879, 1), 879);

  // The window's margins take 48 in all, so two columns need a window 928 wide.
  EXPECT_EQ(MainLayout::contentWidth(928), 880);
}

TEST(MainLayoutTest, HeroIsCompactBelow500AndAboveTheSectionsOnceSetUp) {
  EXPECT_TRUE(MainLayout::heroCompact(499));
  EXPECT_FALSE(MainLayout::heroCompact(500));
  MainLayout::Inputs inputs;
  // Inputs left at their defaults count as set up; only the need for setup takes the hero from the
  // top.
  EXPECT_TRUE(MainLayout::heroAtTop(inputs));
  inputs.needsSetup = true;
  EXPECT_FALSE(MainLayout::heroAtTop(inputs));
}

}  // namespace
}  // namespace tessaranth::ui
