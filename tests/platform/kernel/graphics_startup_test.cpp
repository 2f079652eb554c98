// Starting graphics from the driver file: where it is looked for, and every
// way the file or the screen can make the start-up fail.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "platform/kernel/current.h"
#include "platform/kernel/errors.h"
#include "platform/graphics.h"
#include "tests/platform/kernel/fixture.h"

namespace {

using kernel_test::built_driver;
using kernel_test::InTempDir;
using kernel_test::read_bytes;
using kernel_test::write_bytes;
using plat::GraphError;

int16_t detect3() {
  return 3;
}

// What initsvga does, with the results kept: the driver number written back
// (or the error code), and the mode.
struct Start {
  // The driver is 1 or more after a start-up that worked and negative after one that failed.
  int16_t driver, mode;
};
Start start(const char *path = "") {
  // Registering the same name again only renews its routine, so repeated calls in one process keep
  // the driver number at 1.
  installuserdriver("Svga256", detect3);
  // Driver 0 asks for detection, which calls detect3. The odd starting mode makes it visible
  // whether initgraph wrote the mode back.
  int16_t gd = 0, gm = -77;
  initgraph(&gd, &gm, path);
  return {gd, gm};
}

using Setup = std::function<void(const harness::TempDir &)>;

// A setup writing Svga256.BGI as the built driver changed by `edit`.
Setup edited(std::function<void(plat::DriverImage &)> edit) {
  // The edit is captured by value because the returned setup runs long after this call's argument
  // has gone. The image is decoded afresh on each run, so one case's changes never reach another.
  return [edit](const harness::TempDir &d) {
    plat::DriverImage img = built_driver();
    edit(img);
    // Encoding the changed image again gives a file that still passes the integrity check, so the
    // start-up gets as far as judging the name or the modes.
    write_bytes(d.file("Svga256.BGI"), plat::encode_driver(img));
  };
}

// A setup writing Svga256.BGI as the built driver's bytes changed by `edit`.
Setup damaged(std::function<void(std::vector<uint8_t> &)> edit) {
  // Here the raw bytes are changed and written without encoding them again. Flipping one bit is
  // thus enough to fail the integrity check, which an edit made through the decoded image would
  // not do.
  return [edit](const harness::TempDir &d) {
    std::vector<uint8_t> b = read_bytes(harness::program("Svga256.BGI"));
    edit(b);
    write_bytes(d.file("Svga256.BGI"), b);
  };
}

struct FileCase {
  const char *what;
  Setup setup;
  GraphError expect;
};

TEST(GraphicsStartup, EachFaultOfTheDriverFileEndsTheStartUp) {
  // The file's name and the driver name inside it are both matched without regard to case, but a
  // longer file name does not count. A directory or a FIFO is an io_error, while a dangling link
  // counts as file_not_found. The size case is one byte over the limit of 32767.
  const std::vector<FileCase> cases = {
      {"present", [](auto &d) { d.copy_driver(); }, GraphError::ok},
      {"missing", [](auto &) {}, GraphError::file_not_found},
      {"a directory of that name",
       [](auto &d) { std::filesystem::create_directory(d.file("Svga256.BGI")); },
       GraphError::io_error},
      {"a FIFO of that name",
       [](auto &d) { ASSERT_EQ(mkfifo(d.file("Svga256.BGI").c_str(), 0644), 0); },
       GraphError::io_error},
      {"a dangling link",
       [](auto &d) { std::filesystem::create_symlink("nowhere", d.file("Svga256.BGI")); },
       GraphError::file_not_found},
      {"empty", [](auto &d) { write_bytes(d.file("Svga256.BGI"), {}); },
       GraphError::invalid_driver},
      {"larger than 32767 bytes", damaged([](auto &b) { b.resize(32768); }),
       GraphError::invalid_driver},
      {"not a driver",
       [](auto &d) {
         write_bytes(d.file("Svga256.BGI"), {'h', 'e', 'l', 'l', 'o', '\n'});
       },
       GraphError::invalid_driver},
      {"another name", edited([](auto &img) { img.name = "Svga255"; }), GraphError::invalid_driver},
      {"the name in other letters", edited([](auto &img) { img.name = "SVGA256"; }),
       GraphError::ok},
      {"failing its integrity check", damaged([](auto &b) { b[300] ^= 0x10; }),
       GraphError::invalid_driver},
      {"no mode 3", edited([](auto &img) { img.modes[0].number = 2; }), GraphError::invalid_mode},
      {"mode 3 of 640 x 480", edited([](auto &img) {
         img.modes[0].width = 640;
         img.modes[0].height = 480;
       }),
       GraphError::invalid_mode},
      {"mode 3 of 16 colours", edited([](auto &img) {
         // The palette is cut along with the colour count so that the two still agree. The file
         // stays a valid driver, and the answer is invalid_mode, not invalid_driver.
         img.modes[0].colours = 16;
         img.modes[0].palette.resize(16);
       }),
       GraphError::invalid_mode},
      {"mode 3 among others", edited([](auto &img) {
         // The extra mode goes in front of mode 3, so a start-up that took the first mode in place
         // of looking for the number would fail here.
         plat::DriverMode other = img.modes[0];
         other.number = 1;
         other.width = 320;
         img.modes.insert(img.modes.begin(), other);
       }),
       GraphError::ok},
      {"named in lower case", [](auto &d) { d.copy_driver("svga256.bgi"); }, GraphError::ok},
      {"named in capitals", [](auto &d) { d.copy_driver("SVGA256.BGI"); }, GraphError::ok},
      {"only in another directory",
       [](auto &d) {
         std::filesystem::create_directory(d.file("bin"));
         d.copy_driver("bin/Svga256.BGI");
       },
       GraphError::file_not_found},
      {"only under a longer name", [](auto &d) { d.copy_driver("Svga256.BGI.bak"); },
       GraphError::file_not_found},
  };
  for (const FileCase &c : cases) {
    SCOPED_TRACE(c.what);
    // The setup must run after this, and the directory goes at the end of the pass, so no case
    // finds a driver file left by the one before.
    InTempDir here;
    c.setup(here.dir());
    Start s = start();
    // Success gives the driver's number in the table, 1 as the first one registered; failure puts
    // the error code in the same place.
    EXPECT_EQ(s.driver, c.expect == GraphError::ok ? 1 : static_cast<int16_t>(c.expect));
    EXPECT_EQ(graphstatus(), static_cast<int16_t>(c.expect));
    EXPECT_EQ(plat::graphics_open(), c.expect == GraphError::ok);
    // The detected mode is written back whether or not the file served.
    EXPECT_EQ(s.mode, 3);
    // The driver table and the open state belong to the process, so graphics are closed before the
    // next case starts.
    closegraph();
  }
}

// The line a failed start-up gives on standard error: the cause in words
// and the path of the file, or of the folder it was looked for in.
struct SaysCase {
  const char *what;
  Setup setup;
  std::string says;  // after the folder's path and a slash, or alone when it starts with a space
};

TEST(GraphicsStartup, AFailureSaysWhyAndWhereInOneLine) {
  const std::vector<SaysCase> cases = {
      {"missing", [](auto &) {},
       " no such file in DIR (the driver file is looked for in the current folder only)"},
      {"only in another directory",
       [](auto &d) {
         std::filesystem::create_directory(d.file("bin"));
         d.copy_driver("bin/Svga256.BGI");
       },
       " no such file in DIR (the driver file is looked for in the current folder only)"},
      {"a directory of that name",
       [](auto &d) { std::filesystem::create_directory(d.file("Svga256.BGI")); },
       "Svga256.BGI: not a regular file (a directory)"},
      {"a FIFO of that name",
       [](auto &d) { ASSERT_EQ(mkfifo(d.file("Svga256.BGI").c_str(), 0644), 0); },
       "Svga256.BGI: not a regular file (a FIFO)"},
      {"a dangling link",
       [](auto &d) { std::filesystem::create_symlink("nowhere", d.file("svga256.bgi")); },
       "svga256.bgi: cannot be opened: No such file or directory"},
      {"empty", [](auto &d) { write_bytes(d.file("Svga256.BGI"), {}); },
       "Svga256.BGI: empty, not a driver file"},
      {"larger than 32767 bytes", damaged([](auto &b) { b.resize(32768); }),
       "Svga256.BGI: 32768 bytes, larger than a driver file can be (32767)"},
      {"not a driver", [](auto &d) { write_bytes(d.file("SVGA256.BGI"), {'h', 'i', '\n'}); },
       "SVGA256.BGI: not a driver file (too short for a driver)"},
      {"failing its integrity check", damaged([](auto &b) { b[300] ^= 0x10; }),
       "Svga256.BGI: not a driver file (integrity check failed)"},
      {"another name", edited([](auto &img) { img.name = "Svga255"; }),
       "Svga256.BGI: the driver in it is named Svga255, not Svga256"},
      {"no mode 3", edited([](auto &img) { img.modes[0].number = 2; }),
       "Svga256.BGI: the driver has no mode 3"},
      {"mode 3 of 640 x 480", edited([](auto &img) {
         img.modes[0].width = 640;
         img.modes[0].height = 480;
       }),
       "Svga256.BGI: mode 3 is 640 x 480 with 256 colours, not 800 x 600 with 256 colours"},
  };
  for (const SaysCase &c : cases) {
    SCOPED_TRACE(c.what);
    InTempDir here;
    c.setup(here.dir());
    // Capturing begins after the setup, so only what the start-up itself prints is compared.
    testing::internal::CaptureStderr();
    Start s = start();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_LT(s.driver, 0);
    // A text with a leading space follows the bare file name, for when no file was found; the
    // others follow the full path of the file that was found, in the spelling it has on disk.
    std::string want = c.says[0] == ' ' ? "Svga256.BGI:" + c.says : here.dir().path() + "/" + c.says;
    // The temporary directory's path is known only at run time, so DIR stands in for it in the
    // table.
    if (size_t at = want.find("DIR"); at != std::string::npos) want.replace(at, 3, here.dir().path());
    // The whole of standard error is compared, so a second line or a missing line end fails too.
    EXPECT_EQ(err, want + "\n");
  }
  // A path given to initgraph is named too, before the current folder.
  InTempDir here;
  testing::internal::CaptureStderr();
  // No folder "drv" exists here. The message still names it, as a full path although it was given
  // as a relative one.
  start("drv");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Svga256.BGI: no such file in " + here.dir().path() + "/drv or in " +
                     here.dir().path() + "\n");
  // A start-up that works says nothing.
  here.dir().copy_driver();
  testing::internal::CaptureStderr();
  EXPECT_EQ(start().driver, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  closegraph();
}

// The programs: the line on standard error, and standard output exactly as
// before, the kernel's message at the first drawing call, status 255.
TEST(GraphicsStartup, TheProgramsSayWhyBeforeTheKernelsMessage) {
  // No driver is copied into this directory, so each program's initgraph fails and its first
  // drawing call then ends it.
  harness::TempDir dir;
  const std::string line = "Svga256.BGI: no such file in " + dir.path() +
                           " (the driver file is looked for in the current folder only)\n";
  const std::string message = "\nBGI Error: Graphics not initialized (use 'initgraph')\n\n";
  // A null output means that only the end of the output is checked, which spares the table orbex's
  // whole menu.
  struct Case {
    const char *program, *input, *out;
  } cases[] = {
      {"filigran", "0\n0\n256\n0\n",
       "c=m+ni\nm= \nn= \nrepeats: \nSkip the \"shell\"? (1=yes,0=no): "},
      {"orbex", "6", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.program);
    auto r = harness::run_piped({harness::program(c.program)}, dir.path(), c.input, {}, 20000);
    EXPECT_TRUE(r.status.exited && r.status.code == 255);
    EXPECT_EQ(r.err, line);
    if (c.out != nullptr) {
      EXPECT_EQ(r.out, c.out + message);
    } else {
      // One character more than the message is taken, so the "6" typed at the menu must come
      // directly before it.
      EXPECT_EQ(r.out.substr(r.out.size() - message.size() - 1), "6" + message);
    }
  }
}

TEST(GraphicsStartup, AnUnreadableFileCannotBeOpened) {
  InTempDir here;
  here.dir().copy_driver();
  ASSERT_EQ(chmod(here.dir().file("Svga256.BGI").c_str(), 0), 0);
  // File permissions do not stop root, so only an ordinary user can run the check in this process.
  if (geteuid() != 0) {
    EXPECT_EQ(start().driver, static_cast<int16_t>(GraphError::file_not_found));
    EXPECT_FALSE(plat::graphics_open());
    return;
  }
  // Root reads every file: try as an ordinary user, in a child process.
  ASSERT_EQ(chmod(here.dir().path().c_str(), 0755), 0);
  std::vector<int> seen = kernel_test::in_child([] {
    // The group is given up first, because a process that is no longer root may not change it. If
    // either call fails, the empty result cannot equal the two numbers expected. This happens in a
    // child because the test process could not become root again.
    if (setgid(65534) != 0 || setuid(65534) != 0) return std::vector<int>{};
    int code = start().driver;
    return std::vector<int>{code, plat::graphics_open()};
  });
  EXPECT_EQ(seen, (std::vector<int>{static_cast<int>(GraphError::file_not_found), 0}));
}

TEST(GraphicsStartup, AmongSeveralSpellingsTheExactOneServes) {
  InTempDir here;
  // Both other spellings hold bytes that are no driver, so choosing either would end in
  // invalid_driver. "SVGA256.BGI" also comes before "Svga256.BGI" in byte order, which shows that
  // the exact spelling wins over the order.
  write_bytes(here.dir().file("SVGA256.BGI"), {'n', 'o'});
  here.dir().copy_driver("Svga256.BGI");
  write_bytes(here.dir().file("svga256.bgi"), {'n', 'o'});
  EXPECT_EQ(start().driver, 1);
  closegraph();
}

TEST(GraphicsStartup, WithoutTheExactSpellingTheFirstInByteOrderServes) {
  InTempDir here;
  // Capitals come before small letters in byte order ('S' is 0x53, 's' is 0x73), so "SVGA256.bgi"
  // is the first of the two.
  here.dir().copy_driver("SVGA256.bgi");
  write_bytes(here.dir().file("svga256.BGI"), {'n', 'o'});
  EXPECT_EQ(start().driver, 1);
  closegraph();

  // The same two names with their contents exchanged: the first one is now bad and the start-up
  // fails, with no second try at the good file. This directory is left before the outer one, so
  // each destructor returns to the directory its constructor came from.
  InTempDir there;
  there.dir().copy_driver("svga256.BGI");
  write_bytes(there.dir().file("SVGA256.bgi"), {'n', 'o'});
  EXPECT_EQ(start().driver, static_cast<int16_t>(GraphError::invalid_driver));
}

TEST(GraphicsStartup, APathIsSearchedBeforeTheCurrentDirectory) {
  InTempDir here;
  std::filesystem::create_directory(here.dir().file("drv"));
  // The only driver lies in "drv", so a start that works must have searched the path. Its
  // lower-case name shows that other spellings serve there as well.
  here.dir().copy_driver("drv/svga256.bgi");
  EXPECT_EQ(start("drv").driver, 1);
  closegraph();
  EXPECT_EQ(start("drv/").driver, 1);
  closegraph();
  // A path without the file falls back to the current directory.
  here.dir().copy_driver();
  EXPECT_EQ(start("no-such-dir").driver, 1);
  closegraph();
}

TEST(GraphicsStartup, TheFileIsReadAgainAtEveryStartUp) {
  InTempDir here;
  here.dir().copy_driver();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(start().driver, 1);
    closegraph();
  }
  // Three starts have worked by now, so an image kept from any of them would let the next one
  // succeed without the file.
  std::filesystem::remove(here.dir().file("Svga256.BGI"));
  EXPECT_EQ(start().driver, static_cast<int16_t>(GraphError::file_not_found));
  EXPECT_FALSE(plat::graphics_open());
}

TEST(GraphicsStartup, AScreenThatCannotStartEndsTheStartUp) {
  InTempDir here;
  here.dir().copy_driver();
  // The driver file is good, which leaves the screen as the only cause of failure. The new value
  // takes effect although the variable was set to "none" when the tests began.
  setenv("SVGA_DISPLAY", "no-such-screen", 1);
  testing::internal::CaptureStderr();
  Start s = start();
  std::string err = testing::internal::GetCapturedStderr();
  // Restored before the checks, so that later tests in this process get the headless screen again
  // whatever the results here.
  setenv("SVGA_DISPLAY", "none", 1);
  EXPECT_EQ(s.driver, static_cast<int16_t>(GraphError::not_detected));
  EXPECT_FALSE(plat::graphics_open());
  EXPECT_NE(err.find("no-such-screen"), std::string::npos) << err;
}

TEST(GraphicsStartup, AFailedStartUpWhileOpenLeavesGraphicsClosed) {
  InTempDir here;
  here.dir().copy_driver();
  ASSERT_EQ(start().driver, 1);
  std::filesystem::remove(here.dir().file("Svga256.BGI"));
  // There is no closegraph in between: the second start-up fails while the first is still open,
  // and the screen opened earlier must not stay in use.
  EXPECT_EQ(start().driver, static_cast<int16_t>(GraphError::file_not_found));
  EXPECT_FALSE(plat::graphics_open());
}

TEST(GraphicsStartup, EveryCodeHasItsText) {
  EXPECT_STREQ(graphmessage(-1), "Graphics not initialized (use 'initgraph')");
  // Each listed code must have a text that differs from that of -1 and from that of -99, a number
  // outside the list. The codes are not compared with one another.
  for (int16_t code : {0, -2, -3, -4, -5, -10, -11, -12}) {
    EXPECT_STRNE(graphmessage(code), graphmessage(-1)) << code;
    EXPECT_STRNE(graphmessage(code), graphmessage(-99)) << code;
  }
}

}  // namespace
