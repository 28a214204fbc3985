#pragma once

#include <cstdint>
#include <string>

namespace tessaranth::ui {

// A file size as the transfer rows show it, in decimal units (a kilobyte is 1000 bytes):
// "Zero KB", "1 byte", "999 bytes", whole kilobytes ("12 KB"), megabytes with one decimal
// ("1.5 MB") and gigabytes and up with two ("2.51 GB"), without trailing zeros ("1 MB"). A value
// that rounds up to 1000 of its unit reads as 1 of the next ("1 MB" for 999,999 bytes). Pure.
std::string fileByteCount(std::uint64_t bytes);

}  // namespace tessaranth::ui
