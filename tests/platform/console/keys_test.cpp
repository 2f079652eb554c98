// The key decoder, from recorded byte strings to the codes a PC keyboard gives.
#include "platform/console/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using plat::keys::decode;
using plat::keys::Status;
namespace scan = plat::keys::scan;

// Decodes a whole recording as the console does, a lone Esc at its end
// taken as Esc: the codes a reader would get, extended keys as 0 then scan.
std::vector<int> codes(std::string bytes) {
  std::vector<int> out;
  while (!bytes.empty()) {
    auto r = decode(bytes);
    // The whole recording is already here, so need_more means that nothing will follow: Esc is
    // taken by itself and the bytes after it are decoded afresh.
    if (r.status == Status::need_more) r = plat::keys::take_esc();
    EXPECT_GT(r.length, 0u) << "no progress on " << bytes.size() << " bytes";
    // EXPECT_GT only records the failure; without this break a zero length would erase nothing and
    // the loop would never end.
    if (r.length == 0) break;
    // Any other status adds no code, but its bytes are still erased below: \x1b[99~x gives only x.
    if (r.status == Status::key) {
      if (r.extended) {
        out.push_back(0);
        out.push_back(r.scan);
      } else {
        out.push_back(r.code);
      }
    }
    bytes.erase(0, r.length);
  }
  return out;
}

struct Case {
  const char *name;
  // A std::string, so that it can hold the zero byte of the Ctrl-@ case, at which a plain literal
  // would end.
  std::string bytes;
  std::vector<int> want;
};

std::vector<int> ext(int s) {
  return {0, s};
}

TEST(KeyDecoder, RecordedKeysGiveTheirCodes) {
  // A hex escape swallows every hex digit after it: \x1b followed by x, O or [ is fine, but Esc
  // then a letter from a to f needs its literal split in two.
  const std::vector<Case> cases = {
      {"letter", "a", {'a'}},
      {"digit", "7", {'7'}},
      {"Enter", "\r", {13}},
      {"Ctrl-J", "\n", {10}},
      {"Backspace as DEL", "\x7f", {8}},
      {"Backspace as BS", "\b", {8}},
      {"Tab", "\t", {9}},
      {"Ctrl-A", "\x01", {1}},
      {"Ctrl-Z as a byte", "\x1a", {26}},
      {"high byte", "\xe9", {0xe9}},
      {"Ctrl-@ as its PC code", std::string(1, '\0'), ext(3)},
      {"Up", "\x1b[A", ext(scan::up)},
      {"Down", "\x1b[B", ext(scan::down)},
      {"Right", "\x1b[C", ext(scan::right)},
      {"Left", "\x1b[D", ext(scan::left)},
      {"Up, application mode", "\x1bOA", ext(scan::up)},
      {"Left, application mode", "\x1bOD", ext(scan::left)},
      {"Home", "\x1b[H", ext(scan::home)},
      {"End", "\x1b[F", ext(scan::end)},
      {"Home, application mode", "\x1bOH", ext(scan::home)},
      {"End, application mode", "\x1bOF", ext(scan::end)},
      {"Home, VT220", "\x1b[1~", ext(scan::home)},
      {"End, VT220", "\x1b[4~", ext(scan::end)},
      {"Home, rxvt", "\x1b[7~", ext(scan::home)},
      {"End, rxvt", "\x1b[8~", ext(scan::end)},
      {"Insert", "\x1b[2~", ext(scan::insert)},
      {"Delete", "\x1b[3~", ext(scan::del)},
      {"Page Up", "\x1b[5~", ext(scan::page_up)},
      {"Page Down", "\x1b[6~", ext(scan::page_down)},
      {"F1", "\x1bOP", ext(scan::f1)},
      {"F2", "\x1bOQ", ext(scan::f2)},
      {"F3", "\x1bOR", ext(scan::f3)},
      {"F4", "\x1bOS", ext(scan::f4)},
      {"F1, VT220", "\x1b[11~", ext(scan::f1)},
      {"F4, VT220", "\x1b[14~", ext(scan::f4)},
      {"F5", "\x1b[15~", ext(scan::f5)},
      {"F6", "\x1b[17~", ext(scan::f6)},
      {"F7", "\x1b[18~", ext(scan::f7)},
      {"F8", "\x1b[19~", ext(scan::f8)},
      {"F9", "\x1b[20~", ext(scan::f9)},
      {"F10", "\x1b[21~", ext(scan::f10)},
      {"F11", "\x1b[23~", ext(scan::f11)},
      {"F12", "\x1b[24~", ext(scan::f12)},
      {"F1, Linux console", "\x1b[[A", ext(scan::f1)},
      {"F5, Linux console", "\x1b[[E", ext(scan::f5)},
      {"Ctrl+Up as Up", "\x1b[1;5A", ext(scan::up)},
      {"Shift+F1 as F1", "\x1b[1;2P", ext(scan::f1)},
      {"Ctrl+Delete as Delete", "\x1b[3;5~", ext(scan::del)},
      {"Shift+F12 as F12", "\x1b[24;2~", ext(scan::f12)},
      {"lone Esc", "\x1b", {27}},
      {"Esc, Esc", "\x1b\x1b", {27, 27}},
      {"Esc then a letter", "\x1bx", {27, 'x'}},
      {"Esc then Enter", "\x1b\r", {27, 13}},
      {"Esc then a sequence", "\x1b\x1b[A", {27, 0, scan::up}},
      {"Esc O then a non-final", "\x1bO\x01", {27, 'O', 1}},
      {"keys in a row", "1\x1b[B2\x1bOP3", {'1', 0, scan::down, '2', 0, scan::f1, '3'}},
      {"unknown CSI dropped whole", "\x1b[99~x", {'x'}},
      {"unknown final dropped whole", "\x1b[Zq", {'q'}},
      {"bracketed paste marker dropped", "\x1b[200~5", {'5'}},
      {"device report dropped", "\x1b[?1;2cA", {'A'}},
      {"unknown SS3 dropped whole", "\x1bOzk", {'k'}},
      {"unknown Linux key dropped whole", "\x1b[[Zk", {'k'}},
      {"sequence cut by a control byte keeps it", "\x1b[1\r", {13}},
      {"sequence cut by Esc keeps the next key", "\x1b[2\x1b[A", {0, scan::up}},
      {"overlong sequence dropped, rest kept", "\x1b[" + std::string(40, '1') + "~z",
       // 32 bytes go; the remaining digits and '~' are ordinary keys
       [] {
         // The 32 dropped bytes are Esc, [ and 30 of the 40 digits, which leaves 10. The
         // parentheses matter: braces would make a vector of two elements, 10 and '1'.
         std::vector<int> v(10, '1');
         v.push_back('~');
         v.push_back('z');
         return v;
       }()},
  };
  for (const auto &c : cases) EXPECT_EQ(codes(c.bytes), c.want) << c.name;
}

// need_more goes with length 0: nothing is consumed, so the caller keeps the bytes and must itself
// decide when to stop waiting. Esc alone is among them, since it may be the key or the start of a
// sequence.
TEST(KeyDecoder, IncompleteSequencesAskForMore) {
  for (std::string part :
       {"\x1b", "\x1b[", "\x1bO", "\x1b[1", "\x1b[1;", "\x1b[1;5", "\x1b[2", "\x1b[[", "\x1b[24"}) {
    auto r = decode(part);
    EXPECT_EQ(r.status, Status::need_more) << part.substr(1);
    EXPECT_EQ(r.length, 0u);
  }
}

TEST(KeyDecoder, ASequenceSplitAcrossReadsDecodesOnceComplete) {
  // The console keeps undecoded bytes and decodes again when more arrive.
  const std::string whole = "\x1b[21~";
  // Cuts of 1 to 4 bytes out of 5: each time the start alone asks for more, and the whole then
  // decodes from its first byte, as the start was not consumed.
  for (size_t cut = 1; cut < whole.size(); ++cut) {
    EXPECT_EQ(decode(whole.substr(0, cut)).status, Status::need_more) << cut;
    auto r = decode(whole);
    EXPECT_EQ(r.status, Status::key);
    EXPECT_EQ(r.length, whole.size());
    EXPECT_TRUE(r.extended);
    EXPECT_EQ(r.scan, scan::f10);
  }
}

TEST(KeyDecoder, OnlyTheFirstKeyIsTaken) {
  // Six bytes are given and the length is 3, for Esc [ A; a caller erases just that many, so abc
  // stays for later calls.
  auto r = decode("\x1b[Aabc");
  EXPECT_EQ(r.status, Status::key);
  EXPECT_EQ(r.length, 3u);
  r = decode("abc");
  EXPECT_EQ(r.length, 1u);
  EXPECT_EQ(r.code, 'a');
}

// The terminal's answer to the device attributes question, told from keys.
TEST(KeyDecoder, TheAttributesAnswer) {
  struct Answer {
    const char *name;
    std::string bytes;
    // Here key means that a whole answer was read. For the other statuses the loop compares
    // nothing more, so their length and numbers are only fillers.
    Status status;
    size_t length;
    std::vector<int> numbers;
  };
  const std::string vt340 = "\x1b[?63;1;2;4;6;9;15;16;22;28c";
  // An empty number reads as 0, and 200 nines come out as 100000, so a huge number is held at a
  // bound instead of overflowing. That answer is 204 bytes: Esc [ ?, the digits and c. With 300
  // digits and no final byte the result is unknown, not need_more, so a caller need not go on
  // waiting for an end that never comes.
  const std::vector<Answer> cases = {
      {"a VT340's", vt340, Status::key, vt340.size(), {63, 1, 2, 4, 6, 9, 15, 16, 22, 28}},
      {"keys after it stay", vt340 + "ab", Status::key, vt340.size(), {63, 1, 2, 4, 6, 9, 15, 16, 22, 28}},
      {"a VT100's", "\x1b[?1;2c", Status::key, 7, {1, 2}},
      {"an empty number", "\x1b[?62;c", Status::key, 7, {62, 0}},
      {"cut short", "\x1b[?62;4", Status::need_more, 0, {}},
      {"its start alone", "\x1b[", Status::need_more, 0, {}},
      {"a lone Esc", "\x1b", Status::need_more, 0, {}},
      {"a key", "a", Status::unknown, 0, {}},
      {"the Up key", "\x1b[A", Status::unknown, 0, {}},
      {"another answer", "\x1b[?1;2R", Status::unknown, 0, {}},
      {"longer than any answer", "\x1b[?" + std::string(300, '1'), Status::unknown, 0, {}},
      {"long but whole", "\x1b[?" + std::string(200, '9') + "c", Status::key, 204, {100000}},
  };
  for (const Answer &c : cases) {
    SCOPED_TRACE(c.name);
    // decode drops a device report whole, as the table of recorded keys shows, while this call
    // yields its numbers.
    auto a = plat::keys::decode_attributes(c.bytes);
    EXPECT_EQ(a.status, c.status);
    if (c.status != Status::key) continue;
    EXPECT_EQ(a.length, c.length);
    EXPECT_EQ(a.numbers, c.numbers);
  }
}

}  // namespace
