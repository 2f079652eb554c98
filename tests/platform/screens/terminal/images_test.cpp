// The image sequences decoded back as a terminal would: the picture sent is
// still the picture. Also reports what each form costs for the default view
// of orbex (its snapshot in docs/), the figure a slow link cares about.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "tests/harness/harness.h"
#include "tests/harness/images.h"

#if __has_include(<chafa.h>)
#include "platform/screens/terminal/images.h"

namespace {

std::unique_ptr<plat::Frame> frame_from(const harness::IndexedImage &png) {
  auto f = std::make_unique<plat::Frame>();
  for (int y = 0; y < plat::screen_height; ++y)
    for (int x = 0; x < plat::screen_width; ++x) f->pixels[y][x] = png.at(x, y);
  for (size_t i = 0; i < 256; ++i) f->palette[i] = {png.palette[i][0], png.palette[i][1], png.palette[i][2]};
  return f;
}

// Every colour of the palette, in stripes a pixel wide and squares, with a
// palette whose entries differ, so that a swapped register or channel shows.
std::unique_ptr<plat::Frame> every_colour() {
  auto f = std::make_unique<plat::Frame>();
  for (int y = 0; y < plat::screen_height; ++y)
    for (int x = 0; x < plat::screen_width; ++x)
      f->pixels[y][x] = static_cast<uint8_t>(y < 300 ? (x * 7 + y * 3) % 256 : (x / 25 + (y / 25) * 32) % 256);
  for (size_t i = 0; i < 256; ++i)
    f->palette[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>((i * 37) % 256)};
  return f;
}

std::unique_ptr<plat::Frame> default_view() {
  auto png = harness::read_png(std::string(FRACTALS_SOURCE_DIR) + "/docs/orbex-view.png");
  if (!png.ok) return nullptr;
  return frame_from(png);
}

uint32_t rgb_of(const plat::Frame &f, int x, int y) {
  const plat::Rgb &c = f.palette[f.pixels[y][x]];
  return uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b;
}

// The frame pixel a resampled image shows at (x, y) of w x h: the one under
// the target pixel's centre.
int nearest(int at, int size, int full) { return static_cast<int>((2L * at + 1) * full / (2L * size)); }

void expect_kitty_is(const plat::Frame &f, const std::string &sent, int cols, int rows) {
  auto images = harness::kitty_images(sent);
  ASSERT_EQ(images.size(), 1u);
  const auto &img = images[0];
  ASSERT_TRUE(img.ok) << "not 24-bit zlib-compressed RGB, or cut short";
  EXPECT_EQ(img.bytes, sent.size());
  EXPECT_EQ(img.keys.at("c"), std::to_string(cols));
  EXPECT_EQ(img.keys.at("r"), std::to_string(rows));
  EXPECT_EQ(img.keys.at("q"), "2") << "the terminal would answer into the keyboard";
  ASSERT_EQ(img.width, 800);
  ASSERT_EQ(img.height, 600);
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 800; ++x)
      ASSERT_EQ(static_cast<uint32_t>(img.at(x, y)), rgb_of(f, x, y)) << x << ", " << y;
}

void expect_iterm2_is(const plat::Frame &f, const std::string &sent, int cols, int rows) {
  auto images = harness::iterm2_images(sent);
  ASSERT_EQ(images.size(), 1u);
  const auto &img = images[0];
  ASSERT_TRUE(img.ok);
  EXPECT_EQ(img.keys.at("inline"), "1");
  EXPECT_EQ(img.keys.at("width"), std::to_string(cols));
  EXPECT_EQ(img.keys.at("height"), std::to_string(rows));
  ASSERT_EQ(img.width, 800);
  ASSERT_EQ(img.height, 600);
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 800; ++x) {
      const auto &c = img.palette[static_cast<size_t>(img.at(x, y))];
      ASSERT_EQ(static_cast<uint32_t>(c[0] << 16 | c[1] << 8 | c[2]), rgb_of(f, x, y)) << x << ", " << y;
    }
}

void expect_sixel_is(const plat::Frame &f, const std::string &sent, int w, int h) {
  auto images = harness::sixel_images(sent);
  ASSERT_EQ(images.size(), 1u);
  const auto &img = images[0];
  ASSERT_TRUE(img.ok);
  ASSERT_EQ(img.width, w);
  ASSERT_EQ(img.height, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int want = f.pixels[nearest(y, h, 600)][nearest(x, w, 800)];
      ASSERT_EQ(img.at(x, y), want) << x << ", " << y;
      // Registers in percent, as close as percent gets to the palette.
      const auto &c = img.palette[static_cast<size_t>(want)];
      const plat::Rgb &p = f.palette[static_cast<size_t>(want)];
      ASSERT_LE(std::abs(c[0] * 255 - p.r * 100), 128) << want;
      ASSERT_LE(std::abs(c[1] * 255 - p.g * 100), 128) << want;
      ASSERT_LE(std::abs(c[2] * 255 - p.b * 100), 128) << want;
    }
}

TEST(TerminalImages, DecodeBackToTheFrame) {
  auto demo = every_colour();
  auto view = default_view();
  ASSERT_TRUE(view) << "docs/orbex-view.png is missing";
  for (const plat::Frame *f : {demo.get(), view.get()}) {
    SCOPED_TRACE(f == demo.get() ? "every colour" : "the default view");
    expect_kitty_is(*f, plat::images::kitty(*f, 64, 24), 64, 24);
    expect_iterm2_is(*f, plat::images::iterm2(*f, 100, 30), 100, 30);
    for (auto [w, h] : {std::pair{800, 600}, {640, 480}, {1600, 1200}, {333, 250}, {1, 1}, {7, 5}}) {
      SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
      expect_sixel_is(*f, plat::images::sixel(*f, w, h), w, h);
    }
  }
}

TEST(TerminalImages, Base64MatchesTheStandardsExamples) {
  const std::pair<const char *, const char *> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\x00", "//4A"},
  };
  for (auto [plain, coded] : cases) {
    std::string in(plain, plain[0] == '\xff' ? 3 : std::char_traits<char>::length(plain));
    EXPECT_EQ(plat::images::base64(in), coded) << coded;
    EXPECT_EQ(harness::base64_decode(coded), in) << coded;
  }
}

// Bytes per picture for the default view, in each form, as sent to an
// 80 x 25 terminal of 10 x 20-pixel cells (64 x 24 cells of picture). Kitty
// must stay light enough for a slow link.
TEST(TerminalImages, BytesPerPictureOfTheDefaultView) {
  auto view = default_view();
  ASSERT_TRUE(view);
  const size_t kitty = plat::images::kitty(*view, 64, 24).size();
  const size_t iterm2 = plat::images::iterm2(*view, 64, 24).size();
  const size_t sixel_640 = plat::images::sixel(*view, 640, 480).size();
  const size_t sixel_800 = plat::images::sixel(*view, 800, 600).size();
  std::printf("bytes per picture, default view: kitty %zu, iTerm2 %zu, sixels 640 x 480 %zu, "
              "sixels 800 x 600 %zu; raw RGBA was %d\n",
              kitty, iterm2, sixel_640, sixel_800, 800 * 600 * 4 * 4 / 3);
  RecordProperty("kitty_bytes", static_cast<int>(kitty));
  RecordProperty("iterm2_bytes", static_cast<int>(iterm2));
  RecordProperty("sixel_640x480_bytes", static_cast<int>(sixel_640));
  RecordProperty("sixel_800x600_bytes", static_cast<int>(sixel_800));
  EXPECT_LE(kitty, 100u * 1000);
  EXPECT_LE(iterm2, 100u * 1000);
}

}  // namespace
#else
TEST(TerminalImages, NeedsChafa) { GTEST_SKIP() << "this build has no terminal screen"; }
#endif
