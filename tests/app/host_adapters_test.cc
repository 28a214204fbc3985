#include "app/host_adapters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/file_center_rig.h"

namespace tessaranth::test {
namespace {

// The composition root sets the transfer list's handler after the controller has set its two;
// each reaches the centre's callbacks, on the main queue.
TEST(FileCenterAdapter, PublishesTheCentresListToAHandlerSetAfterCreation) {
  FileCenterRig rig;
  FileCenterAdapter adapter(rig.center);
  std::vector<std::vector<FileItem>> published;
  adapter.setOnChange([&](std::vector<FileItem> items) {
    EXPECT_TRUE(rig.main->isCurrent());
    published.push_back(std::move(items));
  });

  const auto note = adapter.send({rig.file("notes.txt", FileCenterRig::pattern(1000))},
                                 FileDestination::nextLink());
  EXPECT_EQ(note, std::nullopt);
  rig.advance(std::chrono::milliseconds(200));
  ASSERT_FALSE(published.empty());
  ASSERT_EQ(published.back().size(), 1u);
  EXPECT_EQ(published.back()[0].name, "notes.txt");
  // The rig's own callbacks were replaced, not called beside.
  EXPECT_TRUE(rig.lists.empty());
}

}  // namespace
}  // namespace tessaranth::test
