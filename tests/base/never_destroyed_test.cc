#include "base/never_destroyed.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tessaranth {
namespace {

struct Counted {
  Counted(int* destroyed, std::string name) : destroyed(destroyed), name(std::move(name)) {}
  ~Counted() { ++*destroyed; }
  int* destroyed;
  std::string name;
};

TEST(NeverDestroyedTest, TheValueIsBuiltFromItsArgumentsAndOutlivesItsHolder) {
  int destroyed = 0;
  {
    // A short name: kept in the string itself, so nothing on the heap is left behind.
    NeverDestroyed<Counted> holder(&destroyed, "router");
    EXPECT_EQ(holder.get().name, "router");
  }
  EXPECT_EQ(destroyed, 0);
}

TEST(NeverDestroyedTest, AStaticMapStaysUsable) {
  static NeverDestroyed<std::map<int, std::string>> names;
  names.get()[1] = "one";
  EXPECT_EQ(names.get().at(1), "one");
}

}  // namespace
}  // namespace tessaranth
