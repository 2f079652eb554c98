// Snapshots: the PNG writer, SVGA_SNAPSHOT at closegraph, and its failures.
#include "platform/kernel/snapshot.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>
#include <memory>

#include "platform/graphics.h"
#include "platform/frame/png_write.h"
#include "tests/platform/kernel/fixture.h"

namespace {

using kernel_test::InTempDir;

// Sorted because directory_iterator gives no fixed order. Hidden names are listed too, so a
// temporary file beginning with a dot would show.
std::vector<std::string> entries(const std::string &dir) {
  std::vector<std::string> out;
  for (const auto &e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// Pixels and palette of `img` are exactly those of `f`; the first
// difference is reported.
void expect_shows(const harness::IndexedImage &img, const plat::Frame &f) {
  // The ASSERTs end only this helper; the calling test carries on. The size is checked before
  // pixels are read, which keeps img.at within the picture.
  ASSERT_TRUE(img.ok);
  ASSERT_EQ(img.width, 800);
  ASSERT_EQ(img.height, 600);
  ASSERT_EQ(img.palette.size(), 256u);
  for (size_t i = 0; i < 256; ++i) {
    const auto &c = img.palette[i];
    ASSERT_EQ((plat::Rgb{c[0], c[1], c[2]}), f.palette[i]) << "palette entry " << i;
  }
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 800; ++x) ASSERT_EQ(img.at(x, y), f.pixels[y][x]) << x << "," << y;
}

// A picture in which a flip, a shift or a swapped palette shows.
std::unique_ptr<plat::Frame> asymmetric_frame() {
  auto f = std::make_unique<plat::Frame>();
  // A block of 200 sits in the top-left corner, so a flip moves it. Elsewhere neighbours differ by
  // 7 across and 3 down: (100, 0) is 700 % 251 = 198 and (101, 0) is 205, so a shift by one shows.
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 800; ++x)
      f->pixels[y][x] = static_cast<uint8_t>(x < 100 && y < 50 ? 200 : (x * 7 + y * 3) % 251);
  // Red rises, green falls and blue wraps at 256, so exchanged channels or entries show: entry 100
  // is (100, 155, 44), as 300 - 256 = 44.
  for (int i = 0; i < 256; ++i)
    f->palette[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                     static_cast<uint8_t>(i * 3)};
  return f;
}

TEST(SnapshotPath, OnlyPercentDIsReplaced) {
  // The pattern is not a printf format. "%s%x%n" passes through as it stands, and in "%%d" the
  // first percent sign is ordinary text and the "%d" after it is replaced, giving "%7".
  const std::vector<std::tuple<const char *, int, const char *>> cases = {
      {"shot.png", 4, "shot.png"},
      {"pic-%d.png", 1, "pic-1.png"},
      {"%d/%d-%d.png", 12, "12/12-12.png"},
      {"100%.png", 3, "100%.png"},
      {"%s%x%n.png", 3, "%s%x%n.png"},
      {"%%d", 7, "%7"},
      {"end%", 2, "end%"},
      {"%D%d", 5, "%D5"},
  };
  for (auto [pattern, n, want] : cases) EXPECT_EQ(plat::snapshot_path(pattern, n), want) << pattern;
}

TEST(PngWriter, WritesTheFrameAsAnIndexedPicture) {
  harness::TempDir dir;
  auto f = asymmetric_frame();
  std::string error;
  ASSERT_TRUE(plat::write_indexed_png(dir.file("a.png"), *f, error)) << error;
  expect_shows(harness::read_png(dir.file("a.png")), *f);
  // Written again over the old file, through a temporary name that is gone.
  f->pixels[599][799] = 1;
  ASSERT_TRUE(plat::write_indexed_png(dir.file("a.png"), *f, error)) << error;
  // The corner pixel was 111 and is now 1, so finding the first picture still in place would fail
  // here.
  expect_shows(harness::read_png(dir.file("a.png")), *f);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"a.png"});
}

TEST(PngWriter, AFailureSaysWhyAndLeavesNothingBehind) {
  harness::TempDir dir;
  auto f = asymmetric_frame();
  std::string error;
  EXPECT_FALSE(plat::write_indexed_png(dir.file("no/such/dir.png"), *f, error));
  EXPECT_EQ(error, "No such file or directory");
  // A directory in the way stays as it was.
  std::filesystem::create_directory(dir.file("taken"));
  EXPECT_FALSE(plat::write_indexed_png(dir.file("taken"), *f, error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("taken")));
  // The directory is the sole entry, so neither failed call left a temporary file beside it.
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"taken"});
}

TEST(PngWriter, LongNamesLinksAndPermissions) {
  harness::TempDir dir;
  auto f = asymmetric_frame();
  std::string error;
  // The longest valid name: the temporary name must not outgrow it.
  const std::string longest(255, 'n');
  ASSERT_TRUE(plat::write_indexed_png(dir.file(longest), *f, error)) << error;
  expect_shows(harness::read_png(dir.file(longest)), *f);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{longest});
  std::filesystem::remove(dir.file(longest));

  // A link is followed: its target is written, beside it the temporary
  // file, and the link stays a link.
  std::filesystem::create_directory(dir.file("real"));
  // The target does not exist yet: the first write through the link has to create it. The relative
  // target counts from the folder holding the link.
  std::filesystem::create_symlink("real/target.png", dir.file("link.png"));
  ASSERT_TRUE(plat::write_indexed_png(dir.file("link.png"), *f, error)) << error;
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.png")));
  expect_shows(harness::read_png(dir.file("real/target.png")), *f);
  // Now the target exists and is replaced through the link; a leftover temporary file would show
  // in the listing of "real".
  ASSERT_TRUE(plat::write_indexed_png(dir.file("link.png"), *f, error)) << error;
  EXPECT_EQ(entries(dir.file("real")), std::vector<std::string>{"target.png"});
  // A chain of links, one relative to its own folder.
  std::filesystem::create_symlink(dir.file("link.png"), dir.file("real/again.png"));
  // Goes from real/again.png to link.png and on to real/target.png. The second step must be
  // resolved from link.png's folder; taken from "real" it would lead to real/real/target.png.
  ASSERT_TRUE(plat::write_indexed_png(dir.file("real/again.png"), *f, error)) << error;
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("real/again.png")));

  // An existing file keeps its permissions.
  ASSERT_EQ(chmod(dir.file("real/target.png").c_str(), 0640), 0);
  // A new file put in the old one's place would get default permissions, so the writer has to
  // carry the old mode over.
  ASSERT_TRUE(plat::write_indexed_png(dir.file("link.png"), *f, error)) << error;
  struct stat st;
  ASSERT_EQ(stat(dir.file("real/target.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(entries(dir.file("real")), (std::vector<std::string>{"again.png", "target.png"}));
}

TEST(PngWriter, AFileSizeLimitIsAFailureNotTheProcesssEnd) {
  // The snapshot and PrintScreen both write through here; the limit's
  // signal would otherwise end the program, PrintScreen's at any moment.
  harness::TempDir dir;
  auto f = asymmetric_frame();
  // The limit applies to a whole process and, once the hard limit is lowered, cannot be raised
  // again without privilege. A child takes it, and the test process goes on unlimited.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 512 bytes is less than the palette alone, 256 entries of 3 bytes, so the picture cannot fit
    // however well its pixels compress.
    rlimit limit{512, 512};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::string error;
    bool written = plat::write_indexed_png(dir.file("shot.png"), *f, error);
    // The child reports through its exit status, since gtest assertions made there would not reach
    // the parent. _exit skips destructors and exit handlers, so the child does not remove the
    // directory the parent still has to inspect.
    _exit(!written && error == "File too large" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // By default going past the limit raises SIGXFSZ, which ends the process. A normal exit proves
  // that the writer kept the signal from doing so and got the error instead.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "written, or another reason given";
  EXPECT_TRUE(entries(dir.path()).empty()) << "a temporary file left";
}

TEST(PngWriter, PathsThatCannotBeWritten) {
  // `make` puts the obstacle at the name "loop" in a fresh directory. It is a plain function
  // pointer, so the lambdas given for it cannot capture anything.
  struct Case {
    const char *name;
    void (*make)(const harness::TempDir &);
    const char *error;
  };
  // A FIFO has to be refused by its type: opening one for writing normally waits for a reader,
  // which would hang the test.
  const Case cases[] = {
      {"a link to itself",
       [](const harness::TempDir &d) { std::filesystem::create_symlink("loop", d.file("loop")); },
       "Too many levels of symbolic links"},
      {"a link into a missing folder",
       [](const harness::TempDir &d) {
         std::filesystem::create_symlink("none/x.png", d.file("loop"));
       },
       "No such file or directory"},
      {"a FIFO", [](const harness::TempDir &d) { mkfifo(d.file("loop").c_str(), 0600); },
       "not a regular file"},
      {"a name too long", [](const harness::TempDir &) {}, "File name too long"},
  };
  auto f = asymmetric_frame();
  for (const auto &c : cases) {
    harness::TempDir dir;
    c.make(dir);
    // 256 characters is one more than the longest name accepted in the test above. This case needs
    // no obstacle, so its path is made here.
    std::string path = std::string(c.name) == "a name too long" ? dir.file(std::string(256, 'n'))
                                                                : dir.file("loop");
    std::string error;
    EXPECT_FALSE(plat::write_indexed_png(path, *f, error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    // The obstacle itself is the one entry allowed.
    auto left = entries(dir.path());
    EXPECT_LE(left.size(), 1u) << c.name << ": a temporary file left";
  }
}

// The namesake in the graphics tests does not clash with this one: both stand in unnamed
// namespaces.
int16_t detect3() {
  return 3;
}

class Snapshot : public testing::Test {
 protected:
  // Only copies the driver. Opening graphics is left to the tests, so that they can set
  // SVGA_SNAPSHOT first.
  void SetUp() override { here_.dir().copy_driver(); }
  // Graphics left open by a test are closed while here_ still exists. The variable belongs to the
  // whole process, so it is removed to keep later tests from writing pictures.
  void TearDown() override {
    closegraph();
    unsetenv("SVGA_SNAPSHOT");
  }
  // A failed ASSERT here returns from this helper only; the test that called it continues.
  static void open_graphics() {
    installuserdriver("Svga256", detect3);
    int16_t gd = 0, gm = 0;
    initgraph(&gd, &gm, "");
    ASSERT_TRUE(plat::graphics_open());
  }
  // Mixes a line, text and single pixels in three colours. The text ends at column 747, so the
  // pixel at (799, 0) stands clear of it.
  static void draw_something() {
    setcolor(14);
    line(0, 0, 799, 599);
    outtextxy(620, 0, "Press any key to");
    putpixel(3, 1, 44);
    putpixel(799, 0, 200);
  }
  InTempDir here_;
};

TEST_F(Snapshot, ClosegraphWritesTheScreenAsItWas) {
  const std::string path = here_.dir().file("shot.png");
  setenv("SVGA_SNAPSHOT", path.c_str(), 1);
  open_graphics();
  draw_something();
  // Copied before closegraph, so the file is compared with what was on the screen and not with
  // whatever the frame holds afterwards.
  auto shown = std::make_unique<plat::Frame>(plat::current_frame());
  testing::internal::CaptureStderr();
  closegraph();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  expect_shows(harness::read_png(path), *shown);
  // The driver and the picture are all there is: the temporary file is gone.
  EXPECT_EQ(entries(here_.dir().path()), (std::vector<std::string>{"Svga256.BGI", "shot.png"}));
}

TEST_F(Snapshot, WithoutTheVariableNothingIsWritten) {
  // The null entry stands for a variable that is not set: setenv is skipped for it. It has to come
  // first, because the variable stays set once the second pass has run.
  for (const char *value : {static_cast<const char *>(nullptr), ""}) {
    if (value != nullptr) setenv("SVGA_SNAPSHOT", value, 1);
    open_graphics();
    draw_something();
    closegraph();
    EXPECT_EQ(entries(here_.dir().path()), std::vector<std::string>{"Svga256.BGI"});
  }
}

TEST_F(Snapshot, AnUnwritablePathIsOneLineOnStandardErrorAndNothingMore) {
  const std::string path = here_.dir().file("missing/shot.png");
  setenv("SVGA_SNAPSHOT", path.c_str(), 1);
  open_graphics();
  draw_something();
  auto shown = std::make_unique<plat::Frame>(plat::current_frame());
  // Both streams are captured, as the message must go to standard error alone and leave the
  // program's own output untouched.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  closegraph();
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(err, "snapshot " + path + ": No such file or directory\n");
  EXPECT_EQ(out, "");
  EXPECT_FALSE(plat::graphics_open());
  // The failed write must not disturb the frame, which still shows the last screen.
  EXPECT_TRUE(kernel_test::changed(*shown, plat::current_frame()).empty());
  // The next picture starts as always.
  unsetenv("SVGA_SNAPSHOT");
  // The variable is already gone, so the closegraph in TearDown does not try the missing folder
  // again.
  open_graphics();
  EXPECT_EQ(graphstatus(), 0);
}

// Picture k of snapshot_pictures: blank but for (k, k) in colour k and its number as text.
void expect_picture(const std::string &path, int k) {
  harness::IndexedImage img = harness::read_png(path);
  ASSERT_TRUE(img.ok) << path;
  EXPECT_EQ(img.at(k, k), k) << path;
  // Counts the lit pixels other than (k, k). They must all lie in the one 8 x 8 cell at (100,
  // 100), so k has to be a single digit: a second digit would reach column 108 and beyond.
  int lit = 0;
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 800; ++x)
      if (img.at(x, y) != 0 && !(x == k && y == k)) {
        EXPECT_TRUE(x >= 100 && x < 108 && y >= 100 && y < 108) << path << " " << x << "," << y;
        ++lit;
      }
  // Without this a picture lacking its number would pass, since the loop objects only to pixels
  // outside the cell.
  EXPECT_GT(lit, 0) << path;
}

TEST(SnapshotNumbers, CountThePicturesOfTheRunFromOne) {
  harness::TempDir dir;
  dir.copy_driver();
  const std::string pattern = dir.file("pic-%d.png");
  // Run as a separate program because the numbers count the pictures of one process; in here,
  // earlier tests could have moved the count on.
  harness::RunResult r = harness::run_piped({harness::program("snapshot_pictures"), "3"},
                                            dir.path(), "", {{"SVGA_SNAPSHOT", pattern}});
  EXPECT_TRUE(r.status.exited && r.status.code == 0) << r.err;
  EXPECT_EQ(r.out, "drew 3\n");
  EXPECT_EQ(r.err, "");
  for (int k = 1; k <= 3; ++k) expect_picture(dir.file("pic-" + std::to_string(k) + ".png"), k);
  EXPECT_EQ(entries(dir.path()),
            (std::vector<std::string>{"Svga256.BGI", "pic-1.png", "pic-2.png", "pic-3.png"}));
}

TEST(SnapshotNumbers, ThePictureLeftOpenIsWrittenAtTheProgramsEnd) {
  harness::TempDir dir;
  dir.copy_driver();
  harness::RunResult r =
      harness::run_piped({harness::program("snapshot_pictures"), "2", "open"}, dir.path(), "",
                         {{"SVGA_SNAPSHOT", dir.file("p%d.png")}});
  EXPECT_TRUE(r.status.exited && r.status.code == 0) << r.err;
  // Picture 2 is the one left open. It must take the next number, as if it had been closed in the
  // ordinary way, and leave p1.png as it was.
  expect_picture(dir.file("p1.png"), 1);
  expect_picture(dir.file("p2.png"), 2);
}

TEST(SnapshotNumbers, AFailedStartUpIsNoPicture) {
  harness::TempDir dir;  // no driver: the first drawing call ends the program
  harness::RunResult r =
      harness::run_piped({harness::program("snapshot_pictures"), "1"}, dir.path(), "",
                         {{"SVGA_SNAPSHOT", dir.file("p%d.png")}});
  // 255 is the status of a drawing call without open graphics. The exit handling that writes an
  // open picture must do nothing here, so the directory stays empty although SVGA_SNAPSHOT is set.
  EXPECT_TRUE(r.status.exited && r.status.code == 255);
  EXPECT_EQ(r.out, "\nBGI Error: Graphics not initialized (use 'initgraph')\n\n");
  EXPECT_TRUE(entries(dir.path()).empty());
}

}  // namespace
