#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/host_state.h"

namespace tessaranth::ui {

// The main window's panels, in the window's order.
enum class Section { setup, pair, phone, files, otherComputers, devices, system, updates };

// Which panels the main window shows, how they split into two balanced columns, how they are
// numbered and how wide the hero is: pure functions of the published values and the content
// width, so that the live window and the snapshot renderer lay out alike. The split weighs each
// section by the rows its panel will have, so that neither column runs far below the other.
// Sizes are logical pixels. Any thread (nothing here touches Qt or shared state).
class MainLayout {
 public:
  // What the layout reads of the published state.
  struct Inputs {
    bool needsSetup = false;
    std::optional<HostLink> link;
    std::vector<PairedDevice> devices;
    std::size_t transfers = 0;
    bool filesNote = false;
    std::size_t storedHosts = 0;  // the computers this one views, as the connect window keeps them
  };
  struct Columns {
    std::vector<Section> left;
    std::vector<Section> right;
    bool operator==(const Columns&) const = default;
  };

  static constexpr double kMargin = 24;           // each side of the content
  static constexpr double kGap = 24;              // between the columns and between blocks
  static constexpr double kTwoColumnWidth = 880;  // content width from which two columns stand
  static constexpr double kWideHeroWidth = 500;   // hero width from which the QR code sits beside

  static Inputs inputs(const HostState& state, bool needsSetup, std::size_t storedHosts = 0);

  // The heading of a section's block.
  static std::string title(Section section);
  // Whether the phone section is shown: a linked phone (the link decides while there is one),
  // else a paired device that is not a computer.
  static bool showsPhone(const Inputs& inputs);
  // The panel's height in rows, for balancing.
  static int rows(Section section, const Inputs& inputs);
  // The sections and their split. While setup is needed the split is fixed (setup left; pair and
  // other computers right); otherwise the list is weighed and cut where the two sums differ
  // least, the first such cut winning. Only sections in `withPanel` take part: a section whose
  // panel does not exist yet is left out before weighing.
  static Columns columns(const Inputs& inputs, const std::set<Section>& withPanel);
  static Columns columns(const Inputs& inputs);  // every section has a panel
  // The section's place in left-then-right, from "01"; "01" for a section in neither.
  static std::string number(Section section, const Columns& columns);

  // The content width inside a window part of `outerWidth`.
  static double contentWidth(double outerWidth) { return outerWidth - 2 * kMargin; }
  // The columns as they stand at `contentWidth`: left and right side by side from 880, else one
  // column of left then right; an empty column is dropped.
  static std::vector<std::vector<Section>> shown(const Columns& columns, double contentWidth);
  // The width of each of `count` columns side by side.
  static double columnWidth(double contentWidth, std::size_t count);
  // The pairing or linked hero stands above the sections unless setup is needed (then it is the
  // pair section's panel).
  static bool heroAtTop(const Inputs& inputs) { return !inputs.needsSetup; }
  static bool heroCompact(double heroWidth) { return heroWidth < kWideHeroWidth; }
};

}  // namespace tessaranth::ui
