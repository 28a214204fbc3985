#include "wire/app_paths.h"

#include <gtest/gtest.h>

namespace tessaranth {
namespace {

TEST(AppPaths, SupportFolderRule) {
  struct Case {
    AppPaths::SupportEnvironment environment;
    std::string path;
  };
  const Case cases[] = {
      {{"/srv/t", "/xdg", "/home/u", "/home/p"}, "/srv/t"},
      {{"relative/t", nullptr, "/home/u", nullptr}, "relative/t"},
      // An empty TESSARANTH_HOME counts as absent.
      {{"", "/xdg", "/home/u", nullptr}, "/xdg/Tessaranth"},
      {{nullptr, "/xdg", "/home/u", nullptr}, "/xdg/Tessaranth"},
      // A relative or empty XDG_DATA_HOME is ignored.
      {{nullptr, "xdg", "/home/u", nullptr}, "/home/u/.local/share/Tessaranth"},
      {{nullptr, "", "/home/u", nullptr}, "/home/u/.local/share/Tessaranth"},
      {{nullptr, nullptr, "/home/u", "/home/p"}, "/home/u/.local/share/Tessaranth"},
      // Without HOME the password database's home is used.
      {{nullptr, nullptr, nullptr, "/home/p"}, "/home/p/.local/share/Tessaranth"},
      {{nullptr, nullptr, "", "/home/p"}, "/home/p/.local/share/Tessaranth"},
      // With no home at all, never the working directory.
      {{nullptr, nullptr, nullptr, nullptr}, "/.local/share/Tessaranth"},
  };
  for (const Case& c : cases) EXPECT_EQ(AppPaths::supportFrom(c.environment).string(), c.path);
}

}  // namespace
}  // namespace tessaranth
