#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaranth {

// Numbers and lists as the self-test's labels show them, the same in every locale.
namespace LabelText {

// The shortest form that reads back as the same value, with ".0" after a whole value
// (133.87038028923408, 0.5, 2.0); "0.0" for nothing.
std::string number(std::optional<double> value);
// printf's "%.<digits>f" in the "C" locale.
std::string fixed(double value, int digits);
// "[0, 100, 200]".
std::string list(const std::vector<std::int64_t>& values);

}  // namespace LabelText
}  // namespace tessaranth
