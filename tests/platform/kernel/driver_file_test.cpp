// The driver file format: what the build makes, and every way a file can
// fail to be a driver.
#include "platform/kernel/driver_file.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/platform/kernel/fixture.h"

namespace {

using kernel_test::built_driver;
using kernel_test::read_bytes;

// The adapter's default palette from its rule, in 6-bit levels: the sixteen
// text colours, sixteen greys, nine rings of 24 hues, eight black.
std::vector<plat::Rgb> default_palette() {
  std::vector<std::array<int, 3>> dac = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
                                         {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
                                         {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                                         {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
  for (int g : {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63})
    dac.push_back({g, g, g});
  // A row holds five levels, from the ring's lowest to its highest. The rows come in threes that
  // share a highest level (63, 28 or 16), and within a three the lowest level rises, which makes
  // the hues paler.
  const int rings[9][5] = {{0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
                           {0, 7, 14, 21, 28},  {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
                           {0, 4, 8, 12, 16},   {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16}};
  for (const auto &v : rings) {
    // Six legs of four entries make 24, so nine rings fill entries 32 to 247. A rising leg stops
    // before v[4] and a falling one before v[0], because the next leg starts at that point;
    // otherwise the corner colours would come twice. In the first ring blue is entry 32, red 40
    // and yellow 44.
    const int lo = v[0], hi = v[4];
    // Around the hue circle from blue: one component rises or falls per leg.
    for (int k = 0; k < 4; ++k) dac.push_back({v[k], lo, hi});
    for (int k = 4; k > 0; --k) dac.push_back({hi, lo, v[k]});
    for (int k = 0; k < 4; ++k) dac.push_back({hi, v[k], lo});
    for (int k = 4; k > 0; --k) dac.push_back({v[k], hi, lo});
    for (int k = 0; k < 4; ++k) dac.push_back({lo, hi, v[k]});
    for (int k = 4; k > 0; --k) dac.push_back({lo, v[k], hi});
  }
  while (dac.size() < 256) dac.push_back({0, 0, 0});
  std::vector<plat::Rgb> out;
  for (auto [r, g, b] : dac) {
    // Widens 6 bits to 8 by repeating the top two bits at the bottom, so that full stays full: 63
    // gives 252 | 3 = 255, and 42 gives 168 | 2 = 170. A plain shift would stop at 252.
    auto w = [](int v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); };
    out.push_back({w(r), w(g), w(b)});
  }
  return out;
}

TEST(BuiltDriver, NamesItselfAndOffersMode3WithTheDefaultPalette) {
  plat::DriverImage d = built_driver();
  EXPECT_EQ(d.name, "Svga256");
  ASSERT_EQ(d.modes.size(), 1u);
  const plat::DriverMode &m = d.modes[0];
  EXPECT_EQ(m.number, 3);
  EXPECT_EQ(m.width, 800);
  EXPECT_EQ(m.height, 600);
  EXPECT_EQ(m.colours, 256);
  EXPECT_FALSE(m.description.empty());
  const std::vector<plat::Rgb> want = default_palette();
  ASSERT_EQ(m.palette.size(), 256u);
  for (size_t i = 0; i < 256; ++i) {
    EXPECT_EQ(m.palette[i].r, want[i].r) << "entry " << i;
    EXPECT_EQ(m.palette[i].g, want[i].g) << "entry " << i;
    EXPECT_EQ(m.palette[i].b, want[i].b) << "entry " << i;
  }
  // These three are written out by hand, so they do not depend on default_palette being right.
  // Entry 44 is the yellow corner of the first ring.
  EXPECT_EQ(m.palette[0], (plat::Rgb{0, 0, 0}));
  EXPECT_EQ(m.palette[15], (plat::Rgb{255, 255, 255}));
  EXPECT_EQ(m.palette[44], (plat::Rgb{255, 255, 0}));
}

TEST(DriverFormat, EncodesAndDecodesEveryField) {
  plat::DriverImage in;
  in.name = "Ab_9-z";
  in.modes.push_back({7, 320, 200, 4, "small", {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {250, 251, 252}}});
  // The description has 23 characters, the most that a 24-byte field can hold with its closing
  // zero. The mode before it has four palette entries, so this one is found only if decoding steps
  // over a palette of that length.
  in.modes.push_back({3, 800, 600, 2, "12345678901234567890123", {{0, 0, 0}, {255, 255, 255}}});
  plat::DriverImage out;
  std::string why;
  ASSERT_TRUE(plat::decode_driver(plat::encode_driver(in), out, why)) << why;
  EXPECT_EQ(out.name, in.name);
  ASSERT_EQ(out.modes.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(out.modes[k].number, in.modes[k].number);
    EXPECT_EQ(out.modes[k].width, in.modes[k].width);
    EXPECT_EQ(out.modes[k].height, in.modes[k].height);
    EXPECT_EQ(out.modes[k].colours, in.modes[k].colours);
    EXPECT_EQ(out.modes[k].description, in.modes[k].description);
    EXPECT_EQ(out.modes[k].palette, in.modes[k].palette);
  }
}

// Byte offsets of the layout, for damaging a good file in one place.
constexpr size_t version_at = 8, count_at = 10, name_at = 12, mode_at = 20;
constexpr size_t width_at = mode_at + 2, colours_at = mode_at + 6, desc_at = mode_at + 8;

// Stores the low byte first: 40000 (0x9C40) becomes 40 9C. The vector must already hold both
// bytes, as nothing here makes it grow.
void put16(std::vector<uint8_t> &b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

struct Damage {
  const char *what;
  std::function<void(std::vector<uint8_t> &)> apply;
  bool reseal;  // recompute the CRC, so that only the damage itself is judged
};

TEST(DriverFormat, RefusesEveryMalformedFile) {
  const std::vector<uint8_t> good = read_bytes(harness::program("Svga256.BGI"));
  ASSERT_GT(good.size(), 100u);
  // Several cases sit just outside a value accepted elsewhere in these tests: 1 colour is refused
  // while the round trip above passes with 2, and 257 are refused while the built driver has 256.
  const std::vector<Damage> cases = {
      {"empty", [](auto &b) { b.clear(); }, false},
      {"only a header", [](auto &b) { b.resize(24); }, true},
      {"signature", [](auto &b) { b[0] = 'X'; }, true},
      {"line ends rewritten", [](auto &b) { b.erase(b.begin() + 6); }, true},
      {"version 2", [](auto &b) { put16(b, version_at, 2); }, true},
      {"one palette byte flipped", [](auto &b) { b[200] ^= 0x01; }, false},
      {"CRC itself damaged", [](auto &b) { b.back() ^= 0x80; }, false},
      {"truncated by one byte", [](auto &b) { b.pop_back(); }, false},
      {"no modes", [](auto &b) { put16(b, count_at, 0); }, true},
      {"more modes than the file holds", [](auto &b) { put16(b, count_at, 2); }, true},
      {"seventeen modes", [](auto &b) { put16(b, count_at, 17); }, true},
      {"empty name", [](auto &b) { std::fill_n(b.begin() + name_at, 8, 0); }, true},
      {"slash in the name", [](auto &b) { b[name_at + 1] = '/'; }, true},
      {"dot in the name", [](auto &b) { b[name_at + 1] = '.'; }, true},
      {"byte after the name's end",
       [](auto &b) {
         // The name becomes "Svga25", a zero and then 'x'. It ends properly and has only permitted
         // letters, so the refusal must come from the rule that the rest of the field is zero.
         b[name_at + 6] = 0;
         b[name_at + 7] = 'x';
       },
       true},
      {"width 0", [](auto &b) { put16(b, width_at, 0); }, true},
      {"width 40000", [](auto &b) { put16(b, width_at, 40000); }, true},
      {"one colour", [](auto &b) { put16(b, colours_at, 1); }, true},
      {"257 colours", [](auto &b) { put16(b, colours_at, 257); }, true},
      {"fewer colours than the palette", [](auto &b) { put16(b, colours_at, 255); }, true},
      {"description without its end", [](auto &b) { std::fill_n(b.begin() + desc_at, 24, 'x'); },
       true},
      {"control character in the description", [](auto &b) { b[desc_at] = '\n'; }, true},
      {"bytes after the last mode", [](auto &b) { b.insert(b.end() - 4, 3, 0); }, true},
  };
  for (const Damage &c : cases) {
    std::vector<uint8_t> bytes = good;
    c.apply(bytes);
    // Without a new CRC the integrity check could refuse the file first and hide whether the
    // damaged field is checked at all. The cases left unsealed are the ones about the CRC, a lost
    // byte or an empty file.
    if (c.reseal) plat::seal_driver(bytes);
    plat::DriverImage image;
    std::string why;
    EXPECT_FALSE(plat::decode_driver(bytes, image, why)) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
  }
}

TEST(DriverFormat, RefusesAModeGivenTwice) {
  plat::DriverImage d = built_driver();
  // The copy is valid by itself, and encoding gives it a correct CRC; only the repeated mode
  // number 3 is left to refuse.
  d.modes.push_back(d.modes[0]);
  plat::DriverImage out;
  std::string why;
  EXPECT_FALSE(plat::decode_driver(plat::encode_driver(d), out, why));
}

TEST(DriverFormat, NamesAreShortAndPlain) {
  for (const char *ok : {"Svga256", "a", "ABCDEFGH", "x_y-z09"})
    EXPECT_TRUE(plat::valid_driver_name(ok)) << ok;
  // Nine letters are one over the limit that "ABCDEFGH" just meets. Dots and both slashes are
  // refused because the name becomes part of a file name, and the last entry is a letter outside
  // ASCII.
  for (const char *bad : {"", "ABCDEFGHI", "..", "a/b", "a.b", "a b", "a\\b", "\xc3\xa4"})
    EXPECT_FALSE(plat::valid_driver_name(bad)) << bad;
}

}  // namespace
