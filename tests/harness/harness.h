// Test harness: run the built programs as a user would, through a
// pseudo-terminal or a pipe, in a directory of the test's own.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace harness {

using Env = std::vector<std::pair<std::string, std::string>>;

// orbex's keys for a view that no kernel makes short work of, and the part
// of the menu that shows it: the cusp of the main cardioid, corner 0.24999
// on the real axis, size 0.00002, at the highest precision. Points there
// come so slowly near their limit that their orbits do not settle on a
// repeating state within the budget: seconds of work on one thread, where a
// view wholly inside the set settles in milliseconds. The first row's last
// point, right of the cusp, escapes and leaves its marker.
inline constexpr const char *slow_view_keys[] = {"2", "200000\r", "3", "1", "2.24999\r",
                                                 "4", "1",         "-2\r", "5", "127\r"};
inline constexpr const char *slow_view_menu =
    "(0.249990,0.000000).\r\nSize of the window is 0.000020.\r\nPrecision constant is 127.";

// sh -c COMMAND, with the program's path put in for every P.
std::vector<std::string> shell(const std::string &command, const std::string &program);
// The whole of a file; empty when it cannot be read.
std::string read_file(const std::string &path);

// Where the build put the programs and Svga256.BGI.
std::string bin_dir();
// bin_dir() + "/" + name.
std::string program(const std::string &name);

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  // path() + "/" + name.
  std::string file(const std::string &name) const;
  // Copies the built driver file in, under the name given.
  void copy_driver(const std::string &as = "Svga256.BGI") const;

 private:
  std::string path_;
};

struct ExitStatus {
  bool exited = false;  // ended by exit(); code holds its status
  int code = -1;
  int signal = 0;  // ended by this signal
  bool timed_out = false;
};

// A terminal's size as the kernel reports it to the program (pixels 0: not
// reported).
struct TermSize {
  unsigned short cols = 80, rows = 25;
  unsigned short width_px = 0, height_px = 0;
};

// A program running in a pseudo-terminal (80 x 25 unless `size` says
// otherwise), as a user at a terminal runs it from a job-control shell: when
// it stops, the terminal goes back to the shell at once; resume() is `fg`.
// The environment is the test's, with `env` added (SVGA_DISPLAY=none unless
// `env` says otherwise).
class PtySession {
 public:
  PtySession(const std::vector<std::string> &argv, const std::string &cwd, const Env &env = {},
             TermSize size = {});
  ~PtySession();  // kills the program if it still runs
  PtySession(const PtySession &) = delete;
  PtySession &operator=(const PtySession &) = delete;

  // Writes bytes to the terminal as if typed.
  void type(std::string_view keys);
  // Reads what the program shows until `text` appears after the point the
  // last successful wait_for stopped at; false after timeout_ms.
  bool wait_for(std::string_view text, int timeout_ms = 10000);
  // Reads for `ms` milliseconds, for output that should not come.
  void drain(int ms);
  // Everything the program wrote so far, as the terminal received it
  // (line ends as "\r\n").
  const std::string &output() const { return out_; }
  // Output since the last successful wait_for's match ended.
  std::string rest() const { return out_.substr(mark_); }
  // How the program ended (127 when it could not be started). Past the
  // timeout it is killed: timed_out, and signal SIGKILL. Output is read
  // meanwhile, so a program with much to show is never blocked.
  ExitStatus wait_exit(int timeout_ms = 20000);
  // Closes the terminal as a closed terminal window does; nothing more can
  // be typed or read.
  void hang_up();
  // Sends `sig` to the program (not to its session leader); SIGCONT is
  // resume().
  void send_signal(int sig);
  // As `fg` does: the terminal goes to the program's job again, and the
  // whole job (a wrapper and what it runs) is continued.
  void resume();
  // True once the program has stopped (Ctrl-Z, SIGTSTP, SIGSTOP); false
  // after timeout_ms or when the session ended. Each stop is reported once.
  bool wait_stopped(int timeout_ms = 10000);
  // The terminal's settings as the program left them (ICANON, ECHO, ...).
  termios terminal_modes() const;
  // True when every mode (input, output, control, local flags and the
  // control characters) is what it was before the program started.
  bool modes_as_found() const;
  pid_t pid() const { return pid_; }
  int master_fd() const { return master_; }

 private:
  void read_some(int timeout_ms);
  pid_t pid_ = -1;     // the program
  pid_t leader_ = -1;  // the session leader that runs it as a foreground job
  int master_ = -1;
  int report_ = -1;  // the leader's reports: the modes, the program's pid, then stops
  int command_ = -1;  // to the leader: 'f' continues the job in the foreground
  termios found_modes_{};
  bool pty_closed_ = false;
  std::string out_;
  size_t mark_ = 0;
  bool reaped_ = false;
  ExitStatus status_;
};

struct RunResult {
  std::string out;  // standard output
  std::string err;  // standard error
  ExitStatus status;
};

// Runs a program with `input` as its standard input (a pipe, closed after the
// input) and standard output and error collected.
RunResult run_piped(const std::vector<std::string> &argv, const std::string &cwd,
                    const std::string &input, const Env &env = {}, int timeout_ms = 60000);

// A program started as a desktop launcher starts it: a session of its own
// without a terminal, standard input /dev/null, standard output and error
// into files of the test's (out() and err() read them). Killed when the
// object goes, if it still runs.
class Launched {
 public:
  Launched(const std::vector<std::string> &argv, const std::string &cwd, const Env &env = {});
  ~Launched();
  Launched(const Launched &) = delete;
  Launched &operator=(const Launched &) = delete;
  // How it ended; killed past the timeout (timed_out, SIGKILL).
  ExitStatus wait_exit(int timeout_ms = 20000);
  // Whether it still runs, without waiting.
  bool running();
  std::string out() const;
  std::string err() const;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  ExitStatus status_;
  TempDir files_;
};

// An 8-bit indexed PNG as read back, for checking snapshots.
struct IndexedImage {
  int width = 0, height = 0;
  std::vector<unsigned char> pixels;                  // width * height, row-major
  std::vector<std::array<unsigned char, 3>> palette;  // RGB entries
  bool ok = false;
  unsigned char at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};
IndexedImage read_png(const std::string &path);

}  // namespace harness
