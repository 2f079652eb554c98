// The pictures filigran draws, read back from its snapshot: the pixels the
// description of the program names, whole pictures against the second
// evaluation in julia_reference.h for many answers, and committed golden
// pictures compared pixel for pixel (a diff image is kept when they differ).
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/filigran/julia_reference.h"
#include "tests/harness/harness.h"

namespace {

using julia::Answers;

// ------------------------------------------------------------ named pixels

struct NamedPixel {
  const char *name;
  Answers ans;
  int x, y;  // screen position
  int colour;
  // Test names and failure reports show the case by its name.
  friend void PrintTo(const NamedPixel &p, std::ostream *os) { *os << p.name; }
};

class NamedPixels : public testing::TestWithParam<NamedPixel> {};

TEST_P(NamedPixels, HaveTheirColour) {
  const NamedPixel &p = GetParam();
  harness::IndexedImage img = julia::draw(p.ans);
  ASSERT_TRUE(img.ok);
  EXPECT_EQ(img.at(p.x, p.y), p.colour) << "at screen (" << p.x << ", " << p.y << ")";
}

// The top-left point -2 + 2i is not tested itself; its first step, -8i,
// escapes at iteration 1. Under c = -2 the points 0 and -2 settle on 2,
// where s is exactly 4.0: no escape.
INSTANTIATE_TEST_SUITE_P(
    Filigran, NamedPixels,
    testing::Values(NamedPixel{"c0_top_left_shell_kept", {"0", "0", "256", "0"}, 1, 1, 1},
                    NamedPixel{"c0_top_left_shell_skipped", {"0", "0", "256", "1"}, 1, 1, 0},
                    NamedPixel{"c0_top_left_repeats512", {"0", "0", "512", "0"}, 1, 1, 0},
                    NamedPixel{"c0_centre_black", {"0", "0", "256", "0"}, 301, 301, 0},
                    NamedPixel{"cm2_origin_black", {"-2", "0", "256", "0"}, 301, 301, 0},
                    NamedPixel{"cm2_minus_two_black", {"-2", "0", "256", "0"}, 1, 301, 0},
                    NamedPixel{"cm2_above_axis_escapes", {"-2", "0", "256", "0"}, 1, 1, 1}),
    julia::ByName());

// Nothing goes to screen column 0, row 0 or right of column 600, even where
// the square's edge beside them is coloured.
TEST(FiligranEdges, OnlyTheSquareIsDrawn) {
  harness::IndexedImage img = julia::draw({"0", "0", "256", "0"});
  ASSERT_TRUE(img.ok);
  for (int y = 0; y < 600; ++y) {
    EXPECT_EQ(img.at(0, y), 0) << "column 0, row " << y;
    if (y > 0) {
      EXPECT_EQ(img.at(1, y), 1) << "column 1, row " << y;
    }
    for (int x = 601; x < 800; ++x) ASSERT_EQ(img.at(x, y), 0) << "column " << x << ", row " << y;
  }
  for (int x = 0; x < 800; ++x) EXPECT_EQ(img.at(x, 0), 0) << "row 0, column " << x;
}

// Under c = -2 the whole real segment maps into itself: the row of the real
// axis is black from one end to the other.
TEST(FiligranEdges, RealAxisOfMinusTwoIsBlack) {
  harness::IndexedImage img = julia::draw({"-2", "0", "256", "0"});
  ASSERT_TRUE(img.ok);
  for (int x = 1; x <= 600; ++x) EXPECT_EQ(img.at(x, 301), 0) << "column " << x;
}

// ------------------------------------------------ against the second evaluation

struct Picture {
  const char *name;
  Answers ans;
  int repeats;      // what the typed repeats must come to
  bool skip_shell;  // whether the shell answer must act as "1"
  // Test names and failure reports show the case by its name.
  friend void PrintTo(const Picture &p, std::ostream *os) { *os << p.name; }
};

class Pictures : public testing::TestWithParam<Picture> {};

TEST_P(Pictures, MatchTheEvaluationPixelForPixel) {
  const Picture &p = GetParam();
  EXPECT_TRUE(julia::is_picture(julia::draw(p.ans), p.ans, p.repeats, p.skip_shell));
}

// The c of most rows lies near the boundary of the Mandelbrot set, so that
// many points escape late: between 256 and 299 for repeats 300, which would
// show a budget left uncut.
INSTANTIATE_TEST_SUITE_P(
    Filigran, Pictures,
    testing::Values(
        Picture{"r256_shell0", {"-0.8", "0.156", "256", "0"}, 256, false},
        Picture{"r256_shell1", {"-0.8", "0.156", "256", "1"}, 256, true},
        Picture{"r512_shell0", {"-0.7269", "0.1889", "512", "0"}, 512, false},
        Picture{"r512_shell1", {"-0.7269", "0.1889", "512", "1"}, 512, true},
        Picture{"r1024_shell1", {"0.285", "0.013", "1024", "1"}, 1024, true},
        Picture{"c0_r256", {"0", "0", "256", "0"}, 256, false},
        // The repeats are cut toward zero to a multiple of 256.
        Picture{"repeats300_as_256", {"-0.8", "0.156", "300", "0"}, 256, false},
        Picture{"repeats511_as_256", {"-0.8", "0.156", "511", "1"}, 256, true},
        Picture{"repeats32767_as_32512", {"-0.8", "0.156", "32767", "0"}, 32512, false},
        // Beyond r's range the repeats are held at its ends, not wrapped.
        Picture{"repeats40000_as_32512", {"-0.8", "0.156", "40000", "0"}, 32512, false},
        Picture{
            "repeats_huge_as_32512", {"-0.8", "0.156", "99999999999999999999", "1"}, 32512, true},
        // Below 256, negative or far below r's range: a black square.
        Picture{"repeats0_black", {"-0.8", "0.156", "0", "0"}, 0, false},
        Picture{"repeats255_black", {"-0.8", "0.156", "255", "0"}, 0, false},
        Picture{"repeats_minus300_black", {"-0.8", "0.156", "-300", "0"}, 0, false},
        Picture{"repeats_minus32768_black", {"-0.8", "0.156", "-32768", "1"}, 0, false},
        Picture{"repeats_minus100000_black", {"-0.8", "0.156", "-100000", "0"}, 0, false},
        // Shell answers other than 0 and 1. -272 and 3824 make the divisor 0;
        // 3 and -1 make it larger than the repeats, so r / sh is 0; for both
        // there is no shell to skip. 65537 keeps its low 16 bits: 1.
        Picture{"shell_minus272_no_shell", {"-0.8", "0.156", "256", "-272"}, 256, false},
        Picture{"shell3824_no_shell", {"-0.8", "0.156", "512", "3824"}, 512, false},
        Picture{"shell3_no_shell", {"-0.8", "0.156", "256", "3"}, 256, false},
        Picture{"shell_minus1_no_shell", {"-0.8", "0.156", "256", "-1"}, 256, false},
        Picture{"shell65537_as_1", {"-0.8", "0.156", "512", "65537"}, 512, true},
        // c beyond a double's square: s is infinite at the first test, which
        // is an escape at iteration 1.
        Picture{"c_1e200", {"1e200", "0", "256", "0"}, 256, false},
        Picture{"c_both_1e308", {"1e308", "-1e308", "256", "0"}, 256, false},
        Picture{"c_minus_max", {"-1.7976931348623157e308", "0", "512", "0"}, 512, false},
        Picture{"c_inf", {"inf", "0", "256", "0"}, 256, false},
        Picture{"c_overflowing_as_typed", {"1e999", "-1e999", "256", "0"}, 256, false},
        // Numbers in the other forms "%lf" reads.
        Picture{"c_forms", {"-.8e0", "+1.56E-1", "256", "0"}, 256, false}),
    julia::ByName());

// The rows above are only worth something if their c really has late
// escapes and, under overflow, really is all one colour.
TEST(PictureFixtures, AreWhatTheRowsNeed) {
  int late = 0;
  for (int row = 0; row < julia::side; ++row)
    for (int col = 0; col < julia::side; ++col)
      late += julia::escape_step(-0.8, 0.156, 300, col, row) >= 256;
  EXPECT_GT(late, 100);
  EXPECT_EQ(julia::escape_step(1e200, 0, 256, 300, 300), 1);
}

// ------------------------------------------------------------ golden pictures

// An indexed PNG of `w` x `h` with a two-colour palette: where the pictures
// agree (0) and where they differ (1).
bool write_diff(const std::string &path, int w, int h, const std::vector<unsigned char> &px) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color pal[2] = {{40, 40, 40}, {255, 0, 0}};
    png_set_PLTE(png, info, pal, 2);
    png_write_info(png, info);
    for (int y = 0; y < h; ++y)
      png_write_row(png, const_cast<png_bytep>(px.data() + static_cast<size_t>(y) * w));
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  return ok;
}

struct Golden {
  const char *file;
  Answers ans;
  int repeats;
  bool skip_shell;
  // Test names and failure reports show the case by its name.
  friend void PrintTo(const Golden &p, std::ostream *os) { *os << p.file; }
};

class GoldenPictures : public testing::TestWithParam<Golden> {};

// FILIGRAN_WRITE_GOLDEN=1 writes the picture as the new golden, once it has
// been checked against the second evaluation.
TEST_P(GoldenPictures, MatchPixelForPixel) {
  const Golden &g = GetParam();
  const std::string golden = std::string(FRACTALS_SOURCE_DIR) + "/tests/filigran/golden/" + g.file;
  harness::TempDir dir;
  dir.copy_driver();
  const std::string snap = dir.file("picture.png");
  harness::RunResult res = harness::run_piped({harness::program("filigran")}, dir.path(),
                                              g.ans.lines() + "k", {{"SVGA_SNAPSHOT", snap}});
  ASSERT_TRUE(res.status.exited && res.status.code == 0);
  harness::IndexedImage img = harness::read_png(snap);
  ASSERT_TRUE(img.ok);

  const char *write = std::getenv("FILIGRAN_WRITE_GOLDEN");
  if (write != nullptr && std::string(write) == "1") {
    ASSERT_TRUE(julia::is_picture(img, g.ans, g.repeats, g.skip_shell));
    std::filesystem::create_directories(std::filesystem::path(golden).parent_path());
    std::filesystem::copy_file(snap, golden, std::filesystem::copy_options::overwrite_existing);
  }

  harness::IndexedImage want = harness::read_png(golden);
  ASSERT_TRUE(want.ok) << "cannot read " << golden;
  ASSERT_EQ(want.width, img.width);
  ASSERT_EQ(want.height, img.height);
  std::vector<unsigned char> diff(img.pixels.size());
  int differing = 0;
  for (size_t k = 0; k < diff.size(); ++k) differing += diff[k] = img.pixels[k] != want.pixels[k];
  if (differing != 0) {
    std::string kept = harness::bin_dir() + "/../test-diffs";
    std::filesystem::create_directories(kept);
    kept += "/filigran_" + std::string(g.file);
    write_diff(kept, img.width, img.height, diff);
    std::filesystem::copy_file(snap, kept + ".actual.png",
                               std::filesystem::copy_options::overwrite_existing);
    ADD_FAILURE() << differing << " pixels differ from " << golden << "; differences in " << kept;
  }
}

// The golden pictures themselves stay true to the second evaluation, so that
// regenerating one from a wrong program cannot pass unseen.
TEST_P(GoldenPictures, AreTrueToTheEvaluation) {
  const Golden &g = GetParam();
  harness::IndexedImage want =
      harness::read_png(std::string(FRACTALS_SOURCE_DIR) + "/tests/filigran/golden/" + g.file);
  EXPECT_TRUE(julia::is_picture(want, g.ans, g.repeats, g.skip_shell));
}

INSTANTIATE_TEST_SUITE_P(
    Filigran, GoldenPictures,
    testing::Values(Golden{"dendrite_r256_shell0.png", {"-0.8", "0.156", "256", "0"}, 256, false},
                    Golden{"spiral_r512_shell1.png", {"-0.7269", "0.1889", "512", "1"}, 512, true},
                    Golden{"disk_r256_shell0.png", {"0", "0", "256", "0"}, 256, false}),
    [](const testing::TestParamInfo<Golden> &g) {
      std::string name = g.param.file;
      return name.substr(0, name.find('.'));
    });

}  // namespace
