#pragma once

#include <stdexcept>
#include <string>

namespace tessaranth {

// The parse error of every binary payload and hello.
class WireError : public std::exception {
 public:
  enum class Kind { badMessage, truncated, badMagic };

  static WireError badMessage(std::string text) {
    return WireError(Kind::badMessage, std::move(text));
  }
  static WireError truncated() { return WireError(Kind::truncated, {}); }
  static WireError badMagic() { return WireError(Kind::badMagic, {}); }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  // The case name, and for badMessage its text: `badMessage("frame size 0")`, `truncated`.
  std::string describe() const;
  const char* what() const noexcept override { return description_.c_str(); }

  bool operator==(const WireError& other) const {
    return kind_ == other.kind_ && text_ == other.text_;
  }

 private:
  WireError(Kind kind, std::string text);
  Kind kind_;
  std::string text_;
  std::string description_;
};

}  // namespace tessaranth
