#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaranth {

// The one structured call of a system-management controller: hands the 80-byte request block to
// the driver and fills the 80-byte reply block. False when the call itself failed.
class SmcTransport {
 public:
  virtual ~SmcTransport() = default;
  virtual bool call(const std::array<std::uint8_t, 80>& input,
                    std::array<std::uint8_t, 80>& output) = 0;
};

// A system-management controller's keys and values over its driver's parameter block: key
// information, value reads and the key listing, and the conversions of key names and value
// bytes. Linux has no such driver, so on this system `SMC` is only built over a test transport;
// the conversions serve the self-test. The blocks are reused by every call: one thread at a time.
class SMC {
 public:
  struct Key {
    std::string name;
    std::uint32_t code = 0;
    int size = 0;      // 1 to 32
    std::string type;  // four characters, trailing blanks included ("flt ", "sp78")
    bool operator==(const Key&) const = default;
  };

  // The block layout the driver speaks (little-endian fields).
  static constexpr std::size_t blockSize = 80;
  static constexpr std::size_t offsetKey = 0;
  static constexpr std::size_t offsetSize = 28;
  static constexpr std::size_t offsetType = 32;
  static constexpr std::size_t offsetResult = 40;
  static constexpr std::size_t offsetCommand = 42;
  static constexpr std::size_t offsetIndex = 44;
  static constexpr std::size_t offsetBytes = 48;
  static constexpr std::uint8_t commandRead = 5;
  static constexpr std::uint8_t commandIndex = 8;
  static constexpr std::uint8_t commandInfo = 9;

  explicit SMC(std::unique_ptr<SmcTransport> transport);

  // The key's size and type, or nothing when the controller lacks it or its size is not 1-32.
  std::optional<Key> key(std::string_view name);
  // The key's value decoded by its type, or nothing.
  std::optional<double> read(const Key& key);
  // Every key the controller lists, in index order; indexes that fail are skipped.
  std::vector<std::string> allKeys();

  static std::uint32_t code(std::string_view name);
  static std::string name(std::uint32_t code);
  static std::optional<double> decode(std::string_view type,
                                      const std::vector<std::uint8_t>& bytes);

 private:
  bool call(std::uint8_t command, std::uint32_t code, std::uint32_t size, std::uint32_t index);
  static void put(std::array<std::uint8_t, 80>& block, std::size_t offset, std::uint32_t value);
  std::uint32_t field(std::size_t offset) const;

  std::unique_ptr<SmcTransport> transport_;
  std::array<std::uint8_t, 80> input_{};
  std::array<std::uint8_t, 80> output_{};
};

}  // namespace tessaranth
