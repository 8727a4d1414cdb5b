#include "os/folder_stack.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace stdfs = std::filesystem;

struct Scratch {
  stdfs::path dir;
  Scratch() {
    std::string pattern = (stdfs::temp_directory_path() / "folder-stack-XXXXXX").string();
    dir = mkdtemp(pattern.data());
  }
  ~Scratch() { stdfs::remove_all(dir); }
};

os::FileId id_of(const stdfs::path& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return {st.st_dev, st.st_ino};
}

size_t open_descriptors() {
  return static_cast<size_t>(std::distance(stdfs::directory_iterator("/proc/self/fd"), {}));
}

os::FolderStack stack_at(const stdfs::path& dir) {
  auto base = os::open_folder(dir);
  EXPECT_TRUE(base.ok()) << base.error();
  return os::FolderStack(std::move(base).value());
}

// Down 40 folders each reached through a link (whose ".." is not the folder the walk came from),
// then 40 real ones, and back up: every folder on the way back is the one the walk passed, and
// the walk never holds more than a few dozen descriptors.
TEST(FolderStack, ComesBackUpThroughLinksAndDeepFoldersWithFewDescriptors) {
  Scratch s;
  constexpr int kLinks = 40, kFolders = 40;
  for (int i = 0; i <= kLinks; ++i) stdfs::create_directories(s.dir / ("r" + std::to_string(i)));
  for (int i = 0; i < kLinks; ++i) {
    stdfs::create_directory_symlink("../r" + std::to_string(i + 1),
                                    s.dir / ("r" + std::to_string(i)) / "next");
  }
  std::vector<os::FileId> expected{id_of(s.dir / "r0")};
  for (int i = 1; i <= kLinks; ++i) expected.push_back(id_of(s.dir / ("r" + std::to_string(i))));
  stdfs::path deep = s.dir / ("r" + std::to_string(kLinks));
  for (int i = 0; i < kFolders; ++i) {
    deep /= "d";
    stdfs::create_directory(deep);
    expected.push_back(id_of(deep));
  }
  const size_t before = open_descriptors();
  os::FolderStack walk = stack_at(s.dir / "r0");
  size_t most = 0;
  for (size_t level = 1; level < expected.size(); ++level) {
    const bool link = level <= kLinks;
    auto entered = walk.enter(link ? "next" : "d", link);
    ASSERT_TRUE(entered.ok()) << level << ": " << entered.error();
    EXPECT_EQ(entered.value(), expected[level]);
    most = std::max(most, open_descriptors() - before);
  }
  EXPECT_FALSE(walk.enter("d", false).ok());  // the bottom
  for (size_t level = expected.size() - 1; level > 0; --level) {
    auto left = walk.leave();
    ASSERT_TRUE(left.ok()) << level << ": " << left.error();
    EXPECT_EQ(left.value(), level <= kLinks ? "next" : "d");
    EXPECT_EQ(walk.id(), expected[level - 1]) << level - 1;
    EXPECT_EQ(walk.depth(), level - 1);
    most = std::max(most, open_descriptors() - before);
  }
  EXPECT_LE(most, 34u);
  EXPECT_FALSE(walk.leave().ok());  // above the base
}

// A folder let go is opened again only as the very folder the walk passed: when it can be
// found neither by ".." (the folder below was moved out of it) nor by its name (renamed, or
// another folder in its place), the walk ends there with "No such file or directory".
TEST(FolderStack, AFolderThatCannotBeFoundAgainEndsTheWalk) {
  enum class Then { renamed, replaced, left_alone };
  for (Then then : {Then::renamed, Then::replaced, Then::left_alone}) {
    SCOPED_TRACE(static_cast<int>(then));
    Scratch s;
    constexpr int kDepth = 40;
    std::vector<stdfs::path> levels{s.dir};
    for (int i = 0; i < kDepth; ++i) {
      levels.push_back(levels.back() / "d");
      stdfs::create_directory(levels.back());
    }
    os::FolderStack walk = stack_at(s.dir);
    for (int i = 0; i < kDepth; ++i) ASSERT_TRUE(walk.enter("d", false).ok());
    // Level 4 goes out of level 3, which is let go by now; then level 3's name changes.
    stdfs::rename(levels[4], s.dir / "moved");
    if (then == Then::renamed) stdfs::rename(levels[3], levels[2] / "other");
    if (then == Then::replaced) {
      stdfs::rename(levels[3], levels[2] / "other");
      stdfs::create_directory(levels[3]);
    }
    std::string error;
    while (walk.depth() > 0 && error.empty()) {
      auto left = walk.leave();
      if (!left.ok()) error = left.error();
    }
    if (then == Then::left_alone) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(walk.id(), id_of(s.dir));
    } else {
      EXPECT_EQ(error, "No such file or directory (os error 2)");
      EXPECT_EQ(walk.depth(), 3u);
    }
  }
}

}  // namespace
