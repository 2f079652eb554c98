// The programs in folders other users share or guard: a snapshot's name that
// another user has planted a link at, and a current folder that may be
// entered but not listed. These need root, to own files as another user and
// to run the program as one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/harness/harness.h"

namespace {

using harness::TempDir;

constexpr uid_t other_user = 65534;  // nobody
constexpr int limit_ms = 30000;

void write_text(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A link at the snapshot's name, aimed at a file only root may read or
// write, in a folder of the given mode and owners. The kernel would follow
// it where the link is the writer's own, or the folder is not both sticky
// and writable by all, or the link's owner owns the folder; elsewhere it is
// somebody's trap and the snapshot must not go through it.
TEST(SharedFolders, ASnapshotFollowsALinkOnlyWhereTheKernelWould) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to plant a link as another user";
  struct Case {
    const char *name;
    mode_t folder_mode;
    uid_t folder_owner, link_owner;
    bool followed;
  };
  const Case cases[] = {
      {"another user's link in a sticky folder open to all", 01777, 0, other_user, false},
      {"our own link there", 01777, 0, 0, true},
      {"another user's link in a folder open to all but not sticky", 0777, 0, other_user, true},
      {"the link of the sticky folder's owner", 01777, other_user, other_user, true},
      {"another user's link in a sticky folder only its owner may write", 01755, 0, other_user,
       true},
  };
  for (const Case &c : cases) {
    TempDir dir;
    dir.copy_driver();
    ASSERT_EQ(mkdir(dir.file("private").c_str(), 0700), 0);
    const std::string secret = dir.file("private/secret");
    write_text(secret, "root's own\n");
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    const std::string shared = dir.file("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chown(shared.c_str(), c.folder_owner, 0), 0);
    ASSERT_EQ(chmod(shared.c_str(), c.folder_mode), 0);
    const std::string shot = shared + "/shot.png";
    std::filesystem::create_symlink(secret, shot);
    ASSERT_EQ(lchown(shot.c_str(), c.link_owner, c.link_owner), 0);

    auto r = harness::run_piped({harness::program("orbex")}, dir.path(), "6x7",
                                {{"SVGA_SNAPSHOT", shot}}, limit_ms);
    ASSERT_FALSE(r.status.timed_out) << c.name;
    EXPECT_EQ(r.status.code, 0) << c.name;
    EXPECT_TRUE(std::filesystem::is_symlink(shot)) << c.name;
    if (c.followed) {
      EXPECT_TRUE(harness::read_png(secret).ok) << c.name << ": the link's target not written";
      EXPECT_EQ(r.err, "") << c.name;
    } else {
      EXPECT_TRUE(harness::read_file(secret) == "root's own\n") << c.name << ": written through";
      EXPECT_EQ(r.err,
                "snapshot " + shot + ": another user's link in a shared folder, not followed\n")
          << c.name;
      // Nothing of ours is left beside the link either.
      size_t entries = 0;
      for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(shared)) ++entries;
      EXPECT_EQ(entries, 1u) << c.name;
    }
  }
}

// A current folder of mode 711 (entered, not listed, as home folders often
// are) still gives the driver file by its name, to a user who cannot list it.
TEST(SharedFolders, TheDriverFileIsFoundInAFolderThatCannotBeListed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the program as another user";
  TempDir dir;
  dir.copy_driver();
  ASSERT_EQ(chmod(dir.file("Svga256.BGI").c_str(), 0644), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
  const std::string as_other = "--reuid=" + std::to_string(other_user);
  const std::string group = "--regid=" + std::to_string(other_user);
  auto r = harness::run_piped(
      {"/usr/bin/setpriv", as_other, group, "--clear-groups", harness::program("orbex")},
      dir.path(), "6x7", {}, limit_ms);
  ASSERT_FALSE(r.status.timed_out);
  EXPECT_EQ(r.status.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("no such file"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

}  // namespace
