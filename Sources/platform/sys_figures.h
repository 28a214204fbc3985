#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaranth {

// The /sys and /dev walks of the statistics: processor levels, whole disks, network interface
// kinds and counters, and the label of a file system's device. Each takes its root folder
// (tests hand them fixture trees), reads only, never throws and never logs. Any thread.

// One processor level: a name and the contiguous processors it holds.
struct CpuLevel {
  std::string name;
  int first = 0;
  int count = 0;
  bool operator==(const CpuLevel&) const = default;
};

// The processor numbers of a kernel cpu list ("0-3,8,10-11"); nothing when it does not parse.
std::optional<std::vector<int>> cpuListIn(std::string_view list);

// The processor levels that Linux lists under `sys`: Intel hybrid parts name their cores in
// devices/cpu_core/cpus ("Performance") and devices/cpu_atom/cpus ("Efficiency"); elsewhere
// devices/system/cpu/cpuN/cpu_capacity grouped by value, highest first ("Performance",
// "Efficiency", then "Level i"). Each level's processors must be contiguous; otherwise, or with
// fewer than two levels, nothing is returned.
std::vector<CpuLevel> cpuLevels(const std::filesystem::path& sys = "/sys");

// The "levels" entries for `cpus` processors: the levels when they cover processors 0 to
// cpus - 1 exactly, else the single level "Cores" from 0; none for 0 processors.
std::vector<CpuLevel> cpuLayout(const std::vector<CpuLevel>& levels, int cpus);

// The whole disks: the entries of block/ that have a "device" link (partitions, loop, zram, dm
// and md devices have none), sorted.
std::vector<std::string> wholeDisks(const std::filesystem::path& sys = "/sys");

// A network interface's kind as the statistics name it: "wifi", "ethernet", "vpn" or "other".
struct InterfaceKind {
  std::string kind;
  std::string name;
  bool operator==(const InterfaceKind&) const = default;
};
// Every interface of class/net by name: "wifi" with a wireless folder or a phy80211 link,
// "ethernet" for type 1 with a device link, "vpn" (named "VPN") for types 65534 (tun, WireGuard)
// and 512 (PPP), else "other"; the name is the interface's own except for a vpn.
std::map<std::string, InterfaceKind> interfaceKinds(const std::filesystem::path& sys = "/sys");

// The 64-bit byte counters of an interface: class/net/<name>/statistics/rx_bytes and tx_bytes.
struct LinkCounters {
  std::uint64_t rx = 0;
  std::uint64_t tx = 0;
};
std::optional<LinkCounters> linkCounters(const std::filesystem::path& sys, std::string_view name);

// The label of the device `source` (a path as mounted, e.g. "/dev/sda2" or "/dev/mapper/x"):
// the name under disk/by-label of `dev` whose link leads to the same device, with udev's \xNN
// escapes undone; nothing without one. `source` outside /dev has no label.
std::optional<std::string> deviceLabel(const std::filesystem::path& dev, std::string_view source);

}  // namespace tessaranth
