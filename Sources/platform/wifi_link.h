#pragma once

#include <optional>

namespace tessaranth {

// What the radio of one associated Wi-Fi interface reports, in the Wi-Fi codes that the
// statistics' word tables take. 0 stands for "not reported" in every figure.
struct WifiLink {
  // The channel in use, with its band code (1 2.4 GHz, 2 5 GHz, 3 6 GHz) and width code (1 20,
  // 2 40, 3 80, 4 160, 5 320 MHz).
  struct Channel {
    int number = 0;
    int band = 0;
    int width = 0;
    bool operator==(const Channel&) const = default;
  };

  int rssi = 0;             // dBm
  int noise = 0;            // dBm
  double transmitRate = 0;  // Mbit/s
  std::optional<Channel> channel;
  // 1 802.11a, 2 802.11b, 3 802.11g, 4 Wi-Fi 4 (n), 5 Wi-Fi 5 (ac), 6 Wi-Fi 6 (ax), 7 Wi-Fi 7 (be).
  int phyMode = 0;

  bool operator==(const WifiLink&) const = default;
};

}  // namespace tessaranth
