/*
 * Works out, from a copy of the published state, which panels the main window shows and where each
 * one stands. inputs() takes that copy, columns() picks the sections and cuts them into left and
 * right, and shown() turns the cut into the columns that fit the width. number() reads the same
 * Columns that shown() was given, so a section keeps its number when two columns fold into one. No
 * call changes shared state, so equal inputs give equal layouts.
 */
#include "ui/main_layout.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace tessaranth::ui {

namespace {

// An absent kind counts as no computer, so showsPhone() takes such a device for a phone.
bool isComputerKind(const std::optional<std::string>& kind) {
  return kind && (*kind == "mac" || *kind == "linux");
}

std::vector<Section> withPanels(std::vector<Section> sections, const std::set<Section>& panels) {
  std::erase_if(sections, [&](Section s) { return !panels.contains(s); });
  return sections;
}

// The one-argument columns() filters by this set: a new Section has to be added here too, or that
// overload drops it.
const std::set<Section>& allSections() {
  static const std::set<Section> all{Section::setup,  Section::pair,           Section::phone,
                                     Section::files,  Section::otherComputers, Section::devices,
                                     Section::system, Section::updates};
  return all;
}

}  // namespace

MainLayout::Inputs MainLayout::inputs(const HostState& state, bool needsSetup,
                                      std::size_t storedHosts) {
  Inputs inputs;
  inputs.needsSetup = needsSetup;
  inputs.link = state.link.get();
  inputs.devices = state.devices.get();
  inputs.transfers = state.transfers->size();
  inputs.filesNote = state.filesNote->has_value();
  inputs.storedHosts = storedHosts;
  return inputs;
}

std::string MainLayout::title(Section section) {
  switch (section) {
    case Section::setup:
      return "Set up this computer";
    case Section::pair:
      return "Pair your phone";
    case Section::phone:
      return "Phone screen";
    case Section::files:
      return "Files";
    case Section::otherComputers:
      return "Other computers";
    case Section::devices:
      return "Paired devices";
    case Section::system:
      return "System";
    case Section::updates:
      return "Updates";
  }
  return {};
}

bool MainLayout::showsPhone(const Inputs& inputs) {
  // A linked computer hides the phone section even when a phone is among the paired devices.
  if (inputs.link) return !inputs.link->computer.has_value();
  return std::any_of(inputs.devices.begin(), inputs.devices.end(),
                     [](const PairedDevice& device) { return !isComputerKind(device.kind); });
}

int MainLayout::rows(Section section, const Inputs& inputs) {
  switch (section) {
    case Section::setup:
    case Section::pair:
      return 4;
    case Section::phone:
      return 1;
    case Section::files:
      // Capped before the cast, so that a huge count can't overflow int. Three transfers and a
      // note give 3 + 1 + 1 = 5 rows.
      return static_cast<int>(std::min<std::size_t>(inputs.transfers, 1'000'000)) + 1 +
             (inputs.filesNote ? 1 : 0);
    case Section::otherComputers:
      // Beyond four computers the height stops growing: four give 5 rows, six or sixty give 6.
      return static_cast<int>(std::min<std::size_t>(inputs.storedHosts, 4)) + 1 +
             (inputs.storedHosts > 4 ? 1 : 0);
    case Section::devices:
      return std::max(1, static_cast<int>(std::min<std::size_t>(inputs.devices.size(), 1'000'000)));
    case Section::system:
      return 5;
    case Section::updates:
      return 3;
  }
  return 1;
}

MainLayout::Columns MainLayout::columns(const Inputs& inputs) {
  return columns(inputs, allSections());
}

MainLayout::Columns MainLayout::columns(const Inputs& inputs, const std::set<Section>& withPanel) {
  if (inputs.needsSetup) {
    return Columns{withPanels({Section::setup}, withPanel),
                   withPanels({Section::pair, Section::otherComputers}, withPanel)};
  }
  std::vector<Section> list;
  if (showsPhone(inputs)) list.push_back(Section::phone);
  for (Section s : {Section::files, Section::otherComputers, Section::devices, Section::system,
                    Section::updates}) {
    list.push_back(s);
  }
  list = withPanels(std::move(list), withPanel);
  const std::size_t n = list.size();
  // The cut below needs at least two sections: with an empty list, a cut at 1 would lie past the
  // end.
  if (n <= 1) return Columns{list, {}};

  // Weights in tenths of a row (rows + 0.7), summed as integers, so that equal differences
  // compare equal and the first cut among them wins whatever the rounding of decimals.
  std::vector<long long> weights;
  long long total = 0;
  for (Section s : list) {
    // For example, rows of 1, 1, 1, 5 and 3 weigh 17, 17, 17, 57 and 37, 145 in all. Cuts after
    // one to four sections differ by 111, 77, 43 and 71, so three go left.
    weights.push_back(10LL * rows(s, inputs) + 7);
    total += weights.back();
  }
  std::size_t best = 1;
  long long bestDiff = std::numeric_limits<long long>::max();
  long long leftSum = 0;
  // k is the number of sections on the left; stopping short of n leaves at least one on the right.
  for (std::size_t k = 1; k < n; ++k) {
    leftSum += weights[k - 1];
    const long long diff = std::llabs(leftSum - (total - leftSum));
    // Only a strictly smaller difference moves the cut: among equals the fewest on the left win.
    if (diff < bestDiff) best = k;
    // Lowered only after the comparison above, which could otherwise never succeed.
    bestDiff = std::min(bestDiff, diff);
  }
  return Columns{std::vector<Section>(list.begin(), list.begin() + static_cast<long>(best)),
                 std::vector<Section>(list.begin() + static_cast<long>(best), list.end())};
}

std::string MainLayout::number(Section section, const Columns& columns) {
  std::size_t position = 0;
  bool found = false;
  for (const auto* column : {&columns.left, &columns.right}) {
    for (Section s : *column) {
      ++position;
      if (s == section) {
        found = true;
        break;
      }
    }
    // The inner break leaves only one column's loop; without this the count would run on through
    // the right column.
    if (found) break;
  }
  if (!found) position = 1;
  char text[24];
  std::snprintf(text, sizeof text, "%02zu", position);
  return text;
}

std::vector<std::vector<Section>> MainLayout::shown(const Columns& columns, double contentWidth) {
  std::vector<std::vector<Section>> result;
  if (contentWidth >= kTwoColumnWidth) {
    if (!columns.left.empty()) result.push_back(columns.left);
    if (!columns.right.empty()) result.push_back(columns.right);
  } else {
    std::vector<Section> one = columns.left;
    one.insert(one.end(), columns.right.begin(), columns.right.end());
    if (!one.empty()) result.push_back(std::move(one));
  }
  return result;
}

double MainLayout::columnWidth(double contentWidth, std::size_t count) {
  // Also keeps a count of zero from dividing by zero. Two columns in 880 get (880 - 24) / 2 = 428
  // each.
  if (count <= 1) return contentWidth;
  return (contentWidth - kGap * static_cast<double>(count - 1)) / static_cast<double>(count);
}

}  // namespace tessaranth::ui
