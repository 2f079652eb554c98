// The test harness: starts the built programs in a pseudo-terminal or with
// pipes, types into them, reads what they show and collects how they ended.
//
// A program in a PtySession runs as a shell's foreground job would: a small
// session leader owns the terminal and runs the program in a process group of
// its own. Without that middle process the program would lead its own session,
// its group would be orphaned, and the kernel would discard every Ctrl-Z sent
// to it, so suspend could not be tested. The leader passes on the program's
// exit status, or dies of the same signal, and reports stops on a pipe.
#include "tests/harness/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

extern char **environ;

namespace harness {

std::vector<std::string> shell(const std::string &command, const std::string &program) {
  std::string cmd;
  for (char ch : command) {
    if (ch == 'P')
      cmd += program;
    else
      cmd += ch;
  }
  return {"/bin/sh", "-c", cmd};
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
namespace {

[[noreturn]] void fail(const std::string &what) {
  throw std::system_error(errno, std::generic_category(), what);
}

long long now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int remaining(long long deadline) {
  long long left = deadline - now_ms();
  return left < 0 ? 0 : static_cast<int>(left);
}

// argv and envp as exec wants them, built before fork so that the child only
// makes async-signal-safe calls.
struct ExecArgs {
  std::vector<std::string> args, envs;
  std::vector<char *> argv, envp;

  ExecArgs(const std::vector<std::string> &a, const Env &extra) : args(a) {
    if (args.empty()) throw std::invalid_argument("no program to run");
#ifdef FRACTALS_TEST_EMULATOR
    // A cross build's programs run under the emulator that runs its tests:
    // this machine cannot start them itself. Its words are split at '|'.
    if (args[0].rfind(FRACTALS_BIN_DIR "/", 0) == 0) {
      std::vector<std::string> words;
      std::string_view emu = FRACTALS_TEST_EMULATOR;
      for (size_t at = 0;;) {
        size_t bar = emu.find('|', at);
        words.emplace_back(emu.substr(at, bar - at));
        if (bar == std::string_view::npos) break;
        at = bar + 1;
      }
      args.insert(args.begin(), words.begin(), words.end());
    }
#endif
    Env wanted = extra;
    bool display_given = false;
    for (const auto &[k, v] : wanted) display_given |= (k == "SVGA_DISPLAY");
    if (!display_given) wanted.emplace_back("SVGA_DISPLAY", "none");
    for (char **e = environ; *e != nullptr; ++e) {
      std::string_view entry(*e);
      std::string_view key = entry.substr(0, entry.find('='));
      bool replaced = false;
      for (const auto &kv : wanted) replaced |= (kv.first == key);
      if (!replaced) envs.emplace_back(entry);
    }
    for (const auto &[k, v] : wanted) envs.push_back(k + "=" + v);
    for (auto &s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto &s : envs) envp.push_back(s.data());
    envp.push_back(nullptr);
  }
};

// In a freshly forked child: the signal state a program gets from a shell,
// and no core files: the tests end programs by SIGQUIT and by faults, and
// a core file would be left in the test's folder.
void reset_signals() {
  rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  sigset_t all;
  sigemptyset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  for (int s = 1; s < NSIG; ++s)
    if (s != SIGKILL && s != SIGSTOP) signal(s, SIG_DFL);
}

void write_all(int fd, const void *data, size_t n) {
  const char *p = static_cast<const char *>(data);
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// The session leader inside the pseudo-terminal (already its controlling
// terminal, on descriptors 0 to 2). It runs the program as a job-control
// shell runs a foreground job: when the job stops, the leader takes the
// terminal back at once, as a shell does before it prints its prompt; on
// the test's word (a byte on `command_fd`) it gives the terminal to the job
// again and continues it, as `fg` does. Never returns.
[[noreturn]] void lead_session(const ExecArgs &ex, const std::string &cwd, int report_fd,
                               int command_fd) {
  reset_signals();
  // Only the report and command pipes stay open, as 3 and 4: descriptors of
  // the test's other sessions held here would keep their terminals from
  // ever hanging up.
  int r = fcntl(report_fd, F_DUPFD_CLOEXEC, 10), c = fcntl(command_fd, F_DUPFD_CLOEXEC, 10);
  if (r < 0 || c < 0) _exit(126);
  dup2(r, 3);
  dup2(c, 4);
  report_fd = 3;
  command_fd = 4;
  close_range(5, ~0U, 0);
  termios found{};
  tcgetattr(STDIN_FILENO, &found);
  write_all(report_fd, &found, sizeof found);
  // Stops and ends of the job come as readable bytes, not as interruptions.
  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  sigprocmask(SIG_BLOCK, &chld, nullptr);
  int chld_fd = signalfd(-1, &chld, SFD_CLOEXEC | SFD_NONBLOCK);
  if (chld_fd < 0) _exit(126);
  pid_t child = fork();
  if (child < 0) _exit(126);
  if (child == 0) {
    close(report_fd);
    close(command_fd);
    close(chld_fd);
    sigprocmask(SIG_UNBLOCK, &chld, nullptr);
    setpgid(0, 0);
    // Taking the terminal from the background would stop us with SIGTTOU.
    signal(SIGTTOU, SIG_IGN);
    tcsetpgrp(STDIN_FILENO, getpid());
    signal(SIGTTOU, SIG_DFL);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execve(ex.argv[0], ex.argv.data(), ex.envp.data());
    _exit(127);
  }
  setpgid(child, child);
  // A hang-up is for the program to meet; we stay to report how it ended.
  // Taking the terminal back while the job holds it would stop us.
  signal(SIGHUP, SIG_IGN);
  signal(SIGTTOU, SIG_IGN);
  write_all(report_fd, &child, sizeof child);
  bool commands = true;
  for (;;) {
    pollfd p[2] = {{chld_fd, POLLIN, 0}, {command_fd, POLLIN, 0}};
    if (poll(p, commands ? 2 : 1, -1) < 0 && errno != EINTR) _exit(126);
    if ((p[1].revents & (POLLIN | POLLHUP)) != 0) {
      char cmd;
      ssize_t n = read(command_fd, &cmd, 1);
      if (n <= 0) {
        commands = false;
      } else if (cmd == 'f') {
        tcsetpgrp(STDIN_FILENO, child);
        killpg(child, SIGCONT);
      }
    }
    signalfd_siginfo info;
    while (read(chld_fd, &info, sizeof info) > 0) {
    }
    for (;;) {
      int st = 0;
      pid_t w = waitpid(child, &st, WNOHANG | WUNTRACED | WCONTINUED);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) _exit(126);
      if (w == 0) break;
      if (WIFSTOPPED(st)) {
        tcsetpgrp(STDIN_FILENO, getpgrp());
        char ch = 'S';
        write_all(report_fd, &ch, 1);
      } else if (WIFCONTINUED(st)) {
        char ch = 'C';
        write_all(report_fd, &ch, 1);
      } else if (WIFEXITED(st)) {
        _exit(WEXITSTATUS(st));
      } else if (WIFSIGNALED(st)) {
        int sig = WTERMSIG(st);
        rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        signal(sig, SIG_DFL);
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_UNBLOCK, &all, nullptr);
        raise(sig);
        _exit(128 + sig);
      }
    }
  }
}

ExitStatus decode(int st) {
  ExitStatus s;
  if (WIFEXITED(st)) {
    s.exited = true;
    s.code = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    s.signal = WTERMSIG(st);
  }
  return s;
}

// Appends what a non-blocking descriptor holds now; false once it has ended
// (end of file, or EIO from a terminal whose other side is all closed).
bool read_available(int fd, std::string &into) {
  char buf[8192];
  for (;;) {
    ssize_t got = read(fd, buf, sizeof buf);
    if (got > 0) {
      into.append(buf, static_cast<size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return got < 0 && errno == EAGAIN;
  }
}

void set_nonblocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

std::string bin_dir() {
  return FRACTALS_BIN_DIR;
}
std::string program(const std::string &name) {
  return bin_dir() + "/" + name;
}

// ---------------------------------------------------------------- TempDir

TempDir::TempDir() {
  const char *base = std::getenv("TMPDIR");
  std::string tmpl =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/fractals-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) fail("mkdtemp " + tmpl);
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string &name) const {
  return path_ + "/" + name;
}

void TempDir::copy_driver(const std::string &as) const {
  std::filesystem::copy_file(program("Svga256.BGI"), file(as),
                             std::filesystem::copy_options::overwrite_existing);
}

// ---------------------------------------------------------------- PtySession

PtySession::PtySession(const std::vector<std::string> &argv, const std::string &cwd,
                       const Env &env, TermSize size) {
  ExecArgs ex(argv, env);
  int report[2], command[2];
  if (pipe2(report, O_CLOEXEC) != 0) fail("pipe");
  if (pipe2(command, O_CLOEXEC) != 0) {
    ::close(report[0]);
    ::close(report[1]);
    fail("pipe");
  }
  winsize ws{};
  ws.ws_row = size.rows;
  ws.ws_col = size.cols;
  ws.ws_xpixel = size.width_px;
  ws.ws_ypixel = size.height_px;
  pid_t leader = forkpty(&master_, nullptr, nullptr, &ws);
  if (leader < 0) {
    for (int fd : {report[0], report[1], command[0], command[1]}) ::close(fd);
    fail("forkpty");
  }
  if (leader == 0) {
    ::close(report[0]);
    ::close(command[1]);
    lead_session(ex, cwd, report[1], command[0]);
  }
  ::close(report[1]);
  ::close(command[0]);
  leader_ = leader;
  report_ = report[0];
  command_ = command[1];
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  set_nonblocking(master_);
  auto read_whole = [this](void *into, size_t want) {
    ssize_t got;
    do got = read(report_, into, want);
    while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(want);
  };
  if (!read_whole(&found_modes_, sizeof found_modes_)) found_modes_ = termios{};
  pid_t child = -1;
  pid_ = read_whole(&child, sizeof child) ? child : -1;
  set_nonblocking(report_);
}

PtySession::~PtySession() {
  if (!reaped_) {
    if (pid_ > 0) kill(-pid_, SIGKILL);
    kill(leader_, SIGKILL);
    int st;
    while (waitpid(leader_, &st, 0) < 0 && errno == EINTR) {
    }
  }
  if (master_ >= 0) ::close(master_);
  if (report_ >= 0) ::close(report_);
  if (command_ >= 0) ::close(command_);
}

void PtySession::type(std::string_view keys) {
  while (!keys.empty()) {
    ssize_t w = write(master_, keys.data(), keys.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        read_some(10);  // the program may be blocked writing to us
        continue;
      }
      return;  // the terminal is gone: the program ended
    }
    keys.remove_prefix(static_cast<size_t>(w));
  }
}

void PtySession::read_some(int timeout_ms) {
  if (pty_closed_) {
    // Nothing more can come; still let the time pass, as asked.
    if (timeout_ms > 0) poll(nullptr, 0, timeout_ms);
    return;
  }
  pollfd p{master_, POLLIN, 0};
  int r = poll(&p, 1, timeout_ms);
  if (r > 0 && !read_available(master_, out_)) pty_closed_ = true;
}

bool PtySession::wait_for(std::string_view text, int timeout_ms) {
  long long deadline = now_ms() + timeout_ms;
  for (;;) {
    size_t at = out_.find(text, mark_);
    if (at != std::string::npos) {
      mark_ = at + text.size();
      return true;
    }
    int left = remaining(deadline);
    if (left == 0) return false;
    read_some(left < 50 ? left : 50);
  }
}

void PtySession::drain(int ms) {
  long long deadline = now_ms() + ms;
  for (int left = ms; left > 0; left = remaining(deadline)) read_some(left);
}

bool PtySession::wait_stopped(int timeout_ms) {
  long long deadline = now_ms() + timeout_ms;
  for (;;) {
    char c;
    ssize_t n;
    while ((n = read(report_, &c, 1)) == 1)
      if (c == 'S') return true;
    if (n == 0) return false;  // the session ended
    int left = remaining(deadline);
    if (left == 0) return false;
    pollfd p[2] = {{report_, POLLIN, 0}, {master_, POLLIN, 0}};
    int r = poll(p, pty_closed_ ? 1 : 2, left < 50 ? left : 50);
    if (r > 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) read_some(0);
  }
}

ExitStatus PtySession::wait_exit(int timeout_ms) {
  if (reaped_) return status_;
  long long deadline = now_ms() + timeout_ms;
  bool killed = false;
  for (;;) {
    int st = 0;
    pid_t r = waitpid(leader_, &st, WNOHANG);
    if (r == leader_) {
      read_some(0);
      reaped_ = true;
      status_ = decode(st);
      status_.timed_out = killed;
      return status_;
    }
    if (r < 0 && errno != EINTR) {
      reaped_ = true;
      status_ = ExitStatus{};
      return status_;
    }
    int left = remaining(deadline);
    if (left == 0 && !killed) {
      if (pid_ > 0) kill(-pid_, SIGKILL);
      kill(leader_, SIGKILL);
      killed = true;
    }
    // Keep reading, or a program writing to a full terminal never ends.
    read_some(left == 0 ? 5 : (left < 10 ? left : 10));
  }
}

void PtySession::hang_up() {
  if (master_ < 0) return;
  ::close(master_);
  master_ = -1;
  pty_closed_ = true;
}

void PtySession::send_signal(int sig) {
  if (sig == SIGCONT) {
    resume();
    return;
  }
  if (pid_ > 0) kill(pid_, sig);
}

void PtySession::resume() {
  char cmd = 'f';
  write_all(command_, &cmd, 1);
}

bool PtySession::modes_as_found() const {
  termios now = terminal_modes();
  return now.c_iflag == found_modes_.c_iflag && now.c_oflag == found_modes_.c_oflag &&
         now.c_cflag == found_modes_.c_cflag && now.c_lflag == found_modes_.c_lflag &&
         std::memcmp(now.c_cc, found_modes_.c_cc, sizeof now.c_cc) == 0;
}

termios PtySession::terminal_modes() const {
  termios t{};
  tcgetattr(master_, &t);
  return t;
}

// ---------------------------------------------------------------- run_piped

RunResult run_piped(const std::vector<std::string> &argv, const std::string &cwd,
                    const std::string &input, const Env &env, int timeout_ms) {
  ExecArgs ex(argv, env);
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0) fail("pipe");
  if (pipe2(out, O_CLOEXEC) != 0) fail("pipe");
  if (pipe2(err, O_CLOEXEC) != 0) fail("pipe");
  pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    // Its own session: no terminal of ours, so nothing typed at the test's
    // terminal reaches it.
    setsid();
    reset_signals();
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    // A pipe end of the test's own left open here would hide our input's end.
    close_range(3, ~0U, 0);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execve(ex.argv[0], ex.argv.data(), ex.envp.data());
    _exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  set_nonblocking(in[1]);
  set_nonblocking(out[0]);
  set_nonblocking(err[0]);

  // A program that stops reading must not kill the test with SIGPIPE.
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);

  RunResult res;
  size_t sent = 0;
  int in_fd = in[1];
  if (input.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }
  int out_fd = out[0], err_fd = err[0];
  long long deadline = now_ms() + timeout_ms;
  bool killed = false;
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd p[3];
    int n = 0, i_in = -1, i_out = -1, i_err = -1;
    if (in_fd >= 0) p[i_in = n++] = {in_fd, POLLOUT, 0};
    if (out_fd >= 0) p[i_out = n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) p[i_err = n++] = {err_fd, POLLIN, 0};
    int left = remaining(deadline);
    if (left == 0 && !killed) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      killed = true;
    }
    int r = poll(p, static_cast<nfds_t>(n), killed ? 100 : left);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) {
      if (killed) break;  // descriptors held by something else: give up
      continue;
    }
    if (i_in >= 0 && p[i_in].revents != 0) {
      ssize_t w = write(in_fd, input.data() + sent, input.size() - sent);
      if (w > 0) sent += static_cast<size_t>(w);
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || sent == input.size()) {
        ::close(in_fd);
        in_fd = -1;
      }
    }
    auto take = [](int &fd, std::string &into) {
      if (!read_available(fd, into)) {
        ::close(fd);
        fd = -1;
      }
    };
    if (i_out >= 0 && p[i_out].revents != 0) take(out_fd, res.out);
    if (i_err >= 0 && p[i_err].revents != 0) take(err_fd, res.err);
  }
  for (int fd : {in_fd, out_fd, err_fd})
    if (fd >= 0) ::close(fd);
  sigaction(SIGPIPE, &old, nullptr);

  // Output closed, but the program may still be running (it closed its
  // descriptors, or a child holds them): wait within the same deadline.
  int st = 0;
  for (;;) {
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) break;
    if (remaining(deadline) == 0 && !killed) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      killed = true;
    }
    poll(nullptr, 0, 5);
  }
  res.status = decode(st);
  res.status.timed_out = killed;
  return res;
}

Launched::Launched(const std::vector<std::string> &argv, const std::string &cwd, const Env &env) {
  ExecArgs ex(argv, env);
  const std::string out = files_.file("out"), err = files_.file("err");
  pid_ = fork();
  if (pid_ < 0) fail("fork");
  if (pid_ == 0) {
    setsid();
    reset_signals();
    int in = ::open("/dev/null", O_RDONLY);
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || o < 0 || e < 0) _exit(126);
    dup2(in, STDIN_FILENO);
    dup2(o, STDOUT_FILENO);
    dup2(e, STDERR_FILENO);
    close_range(3, ~0U, 0);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execve(ex.argv[0], ex.argv.data(), ex.envp.data());
    _exit(127);
  }
}

Launched::~Launched() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool Launched::running() {
  if (reaped_) return false;
  int st = 0;
  if (waitpid(pid_, &st, WNOHANG) != pid_) return true;
  reaped_ = true;
  status_ = decode(st);
  return false;
}

ExitStatus Launched::wait_exit(int timeout_ms) {
  const long long deadline = now_ms() + timeout_ms;
  while (running()) {
    if (now_ms() >= deadline) {
      kill(pid_, SIGKILL);
      int st = 0;
      waitpid(pid_, &st, 0);
      reaped_ = true;
      status_ = decode(st);
      status_.timed_out = true;
      break;
    }
    usleep(10000);
  }
  return status_;
}

std::string Launched::out() const {
  return read_file(files_.file("out"));
}

std::string Launched::err() const {
  return read_file(files_.file("err"));
}

}  // namespace harness
