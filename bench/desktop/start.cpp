// How soon the desktop's window shows orbex's menu, readable: orbex started
// as a desktop launcher starts it (no terminal, standard input /dev/null) on
// an X server of its own, its window dumped until the text screen reads as
// the menu. Each run's time counts from the start of the process to the
// dump that read the menu, so it includes the last dump's own time and is
// never less than the truth. The target: 500 ms.
//
//   desktop_start [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/harness/harness.h"
#include "tests/harness/xserver.h"

namespace {

std::string cpu() {
  std::ifstream in("/proc/cpuinfo");
  std::string line, family, model, name;
  while (std::getline(in, line)) {
    auto value = [&] { return line.substr(line.find(':') + 2); };
    if (family.empty() && line.rfind("cpu family", 0) == 0) family = value();
    if (model.empty() && line.rfind("model\t", 0) == 0) model = value();
    if (name.empty() && line.rfind("model name", 0) == 0) name = value();
  }
  return name + " (family " + family + ", model " + model + ")";
}

}  // namespace

int main(int argc, char **argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const std::string xwd = harness::find_tool("xwd"), xdotool = harness::find_tool("xdotool");
  if (xwd.empty() || xdotool.empty() || harness::find_tool("Xvfb").empty()) {
    std::fprintf(stderr, "desktop_start: Xvfb, xwd and xdotool are needed\n");
    return 2;
  }
  harness::Xvfb x("1024x768x24");
  if (x.display().empty()) {
    std::fprintf(stderr, "desktop_start: Xvfb did not start\n");
    return 2;
  }
  harness::TempDir dir;
  dir.copy_driver();
  const harness::Env env{{"SVGA_DISPLAY", ""}, {"DISPLAY", x.display()}, {"WAYLAND_DISPLAY", ""}};
  auto tool = [&](const std::vector<std::string> &args) {
    return harness::run_piped(args, dir.path(), "", {{"DISPLAY", x.display()}}, 15000);
  };
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    harness::Launched p({harness::program("orbex")}, dir.path(), env);
    std::string id;
    bool read = false;
    while (!read && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
      if (id.empty()) {
        auto r = tool({xdotool, "search", "--onlyvisible", "--name", "^orbex$"});
        id = r.out.substr(0, r.out.find('\n'));
        continue;
      }
      harness::ShownText t = harness::read_text_screen(harness::parse_xwd(tool({xwd, "-silent", "-id", id}).out));
      read = t.ok && t.rows[15] == "Select a number:" && t.cursor_row == 15;
    }
    const auto took = std::chrono::steady_clock::now() - start;
    if (!read) {
      std::fprintf(stderr, "desktop_start: run %d: no menu within 10 s: %s\n", i + 1, p.err().c_str());
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(took).count());
    tool({xdotool, "windowclose", id});
    p.wait_exit(5000);
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%s\n", cpu().c_str());
  std::printf("orbex's menu readable in the desktop's window, %d runs: median %.0f ms, slowest %.0f ms "
              "(target 500 ms)\n",
              runs, ms[ms.size() / 2], ms.back());
  return ms.back() <= 500 ? 0 : 1;
}
