#include <gtest/gtest.h>

#include "platform/x_clipboard.h"

namespace tessaranth {
namespace {

TEST(XIncrAssemblerTest, JoinsChunksUntilTheEmptyOneAndRefusesMoreThanItsLimit) {
  XIncrAssembler assembler(6);
  const std::uint8_t a[] = {1, 2, 3};
  const std::uint8_t b[] = {4, 5, 6};
  EXPECT_EQ(assembler.add(a, 3), XIncrAssembler::Step::more);
  EXPECT_EQ(assembler.add(b, 3), XIncrAssembler::Step::more);
  EXPECT_EQ(assembler.add(a, 1), XIncrAssembler::Step::tooLarge);
  EXPECT_EQ(assembler.add(nullptr, 0), XIncrAssembler::Step::done);
  EXPECT_EQ(assembler.take(), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
  // The owner's announced size is a lower bound: past the limit, nothing is read.
  EXPECT_EQ(XIncrAssembler(6).announce(6), XIncrAssembler::Step::more);
  EXPECT_EQ(XIncrAssembler(6).announce(7), XIncrAssembler::Step::tooLarge);
}

}  // namespace
}  // namespace tessaranth
