/*
 * Reports the size and free space of a volume together with disk throughput since the previous
 * call. The volume figures and the list of disks are cached by the clock's time, while the byte
 * counters are read afresh and compared with last_ over the elapsed time the caller passes.
 * Without volume figures there is no section at all.
 */
#include "stats/disk_reader.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <utility>

#include "platform/proc_figures.h"
#include "platform/sys_figures.h"
#include "stats/system_stats_wire.h"
#include "wire/printable.h"

namespace tessaranth {

DiskReader::DiskReader() : DiskReader(Roots{}, Clock::system()) {}

DiskReader::DiskReader(Roots roots, std::shared_ptr<Clock> clock)
    : roots_(std::move(roots)), clock_(clock ? std::move(clock) : Clock::system()) {}

std::optional<JsonValue> DiskReader::read(double elapsed) {
  const MonoTime now = clock_->now();
  if (!volume_ || now - volume_->at > kVolumeKept) {
    struct statvfs figures = {};
    // A failed reading keeps the old figures, tried again next time.
    if (statvfs(roots_.volume.c_str(), &figures) == 0 && figures.f_blocks > 0) {
      // f_bavail is the space unprivileged users can still fill, which leaves out reserved blocks;
      // both block counts are in units of f_frsize.
      Volume volume{now, static_cast<std::uint64_t>(figures.f_blocks) * figures.f_frsize,
                    static_cast<std::uint64_t>(figures.f_bavail) * figures.f_frsize, std::nullopt};
      if (const auto mountinfo = procText(roots_.proc, "self/mountinfo")) {
        if (const auto source = mountSourceIn(*mountinfo, "/")) {
          volume.name = deviceLabel(roots_.dev, *source);
        }
      }
      volume_ = std::move(volume);
    }
  }
  if (!volume_) return std::nullopt;
  JsonValue object = {{"total", volume_->total}, {"free", volume_->free}};
  if (volume_->name) object["name"] = printable(*volume_->name);

  // An empty list is looked up again on every call instead of being kept for 30 s.
  if (disks_.empty() || !disksAt_ || now - *disksAt_ > kDisksKept) {
    disks_ = wholeDisks(roots_.sys);
    disksAt_ = now;
  }
  Counters counters;
  if (const auto text = procText(roots_.proc, "diskstats")) {
    for (const auto& disk : diskStatsIn(*text)) {
      // diskstats also lists partitions, whose traffic would be counted twice; the binary search
      // needs disks_ sorted by name.
      if (!std::binary_search(disks_.begin(), disks_.end(), disk.name)) continue;
      // Sectors here are always 512 bytes, whatever the device's own sector size.
      counters.read += disk.sectorsRead * 512;
      counters.write += disk.sectorsWritten * 512;
    }
  }
  // The first call has no baseline, so it sends no rates.
  if (last_ && elapsed > 0) {
    object["read"] = SystemStatsWire::counterRate(last_->read, counters.read, elapsed);
    object["write"] = SystemStatsWire::counterRate(last_->write, counters.write, elapsed);
  }
  last_ = counters;
  return object;
}

}  // namespace tessaranth
