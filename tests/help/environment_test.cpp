// The environment variables are one table (help/help.h): --help is written
// from it, and every other place that lists them must list the same
// variables, in the same order, each with the words it takes: the README's
// table, both manual pages, and the code that reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "help/help.h"
#include "tests/harness/harness.h"

namespace {

namespace fs = std::filesystem;

// A variable as a document lists it: its name and the words it shows near
// it (in backquotes in the README, in bold in a manual page).
struct Listed {
  std::string name;
  std::vector<std::string> words;
};

std::vector<std::string> split(const std::string &s, char by) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, by)) parts.push_back(part);
  return parts;
}

bool is_name(const std::string &s) {
  return !s.empty() && std::isupper(static_cast<unsigned char>(s[0])) &&
         std::all_of(s.begin(), s.end(), [](char c) {
           return std::isupper(static_cast<unsigned char>(c)) ||
                  std::isdigit(static_cast<unsigned char>(c)) || c == '_';
         });
}

// The words a variable takes, or none where its value is a name for what to
// put (PATH) or it is someone else's.
std::vector<std::string> words_of(const help::Variable &v) {
  if (v.values.empty() || is_name(v.values)) return {};
  return split(v.values, '|');
}

std::string source(const std::string &relative) {
  return harness::read_file(std::string(FRACTALS_SOURCE_DIR) + "/" + relative);
}

// The text between a line `heading` and the next line starting with `next`.
std::string section(const std::string &document, const std::string &heading,
                    const std::string &next) {
  const std::string text = "\n" + document;
  size_t at = text.find("\n" + heading + "\n");
  if (at == std::string::npos) return "";
  at += heading.size() + 2;
  size_t end = text.find("\n" + next, at);
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
}

std::vector<std::string> backquoted(const std::string &s) {
  std::vector<std::string> out;
  std::vector<std::string> parts = split(s, '`');
  for (size_t i = 1; i < parts.size(); i += 2) out.push_back(parts[i]);
  return out;
}

// The README's table: a row's first cell names the variables (`NAME`, or
// `NAME=value`), the rest of the row describes them.
std::vector<Listed> readme_list(const std::string &readme) {
  std::vector<Listed> listed;
  std::istringstream lines(section(readme, "## Environment", "## "));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("| `", 0) != 0) continue;
    std::vector<std::string> cells = split(line, '|');
    if (cells.size() < 3) continue;
    std::vector<std::string> names, words;
    for (const std::string &token : backquoted(cells[1])) {
      size_t eq = token.find('=');
      names.push_back(token.substr(0, eq));
      if (eq != std::string::npos) words.push_back(token.substr(eq + 1));
    }
    for (size_t c = 2; c < cells.size(); ++c)
      for (const std::string &token : backquoted(cells[c])) words.push_back(token);
    for (const std::string &name : names) listed.push_back({name, words});
  }
  return listed;
}

// A request's arguments, as roff splits them: at spaces, except in quotes.
std::vector<std::string> roff_arguments(const std::string &line) {
  std::vector<std::string> args;
  std::string arg;
  bool quoted = false, any = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) args.push_back(arg);
      arg.clear();
      any = false;
    } else {
      arg += c;
      any = true;
    }
  }
  if (any) args.push_back(arg);
  return args;
}

// A manual page's ENVIRONMENT: each .TP's tag names the variables, its
// paragraph's bold words (.B, and every other argument of .BR) are theirs.
std::vector<Listed> manual_list(const std::string &page) {
  std::vector<Listed> listed;
  std::istringstream lines(section(page, ".SH ENVIRONMENT", ".SH "));
  size_t first = 0;  // this paragraph's first variable in `listed`
  bool tag = false, in_paragraph = false;
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> args = roff_arguments(line);
    if (args.empty()) continue;
    const std::string request = args[0];
    args.erase(args.begin());
    if (request == ".TP") {
      tag = true;
      in_paragraph = false;
      continue;
    }
    if (request == ".PP" || request == ".SH") {
      in_paragraph = false;
      continue;
    }
    if (tag) {
      first = listed.size();
      for (const std::string &a : args)
        if (is_name(a)) listed.push_back({a, {}});
      tag = false;
      in_paragraph = true;
      continue;
    }
    if (!in_paragraph) continue;
    std::vector<std::string> bold;
    if (request == ".B" && !args.empty()) bold.push_back(args[0]);
    if (request == ".BR")
      for (size_t i = 0; i < args.size(); i += 2) bold.push_back(args[i]);
    for (size_t v = first; v < listed.size(); ++v)
      listed[v].words.insert(listed[v].words.end(), bold.begin(), bold.end());
  }
  return listed;
}

// --help's Environment: "  NAME=VALUES" lines, the values split at "|".
std::vector<Listed> help_list(const std::string &out) {
  std::vector<Listed> listed;
  size_t at = out.find("\nEnvironment:\n");
  std::istringstream lines(at == std::string::npos ? "" : out.substr(at));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  ", 0) != 0 || line.rfind("   ", 0) == 0) continue;
    size_t eq = line.find('=');
    listed.push_back({line.substr(2, eq - 2), eq == std::string::npos
                                                  ? std::vector<std::string>{}
                                                  : split(line.substr(eq + 1), '|')});
  }
  return listed;
}

// What differs between `listed` and the table, in words; empty when
// nothing does. With `exact`, a variable's words are only its values, in
// their order; otherwise its values need only stand among its words, in order.
std::string differences(const std::vector<Listed> &listed, const std::vector<help::Variable> &table,
                        bool exact) {
  std::string said;
  std::vector<std::string> want, got;
  for (const help::Variable &v : table) want.push_back(v.name);
  for (const Listed &l : listed) got.push_back(l.name);
  if (got != want) {
    said += "lists";
    for (const std::string &n : got) said += " " + n;
    said += "\n  not";
    for (const std::string &n : want) said += " " + n;
    return said + "\n";
  }
  for (size_t i = 0; i < table.size(); ++i) {
    std::vector<std::string> values = exact ? split(table[i].values, '|') : words_of(table[i]);
    const std::vector<std::string> &words = listed[i].words;
    bool ok = exact ? words == values : true;
    if (!exact) {
      size_t w = 0;
      for (const std::string &value : values) {
        while (w < words.size() && words[w] != value) ++w;
        if (w == words.size())
          ok = false;
        else
          ++w;
      }
    }
    if (!ok) said += table[i].name + " does not show " + table[i].values + "\n";
  }
  return said;
}

// Only the variables --help lists.
std::vector<help::Variable> in_help() {
  std::vector<help::Variable> shown;
  for (const help::Variable &v : help::environment())
    if (!v.effect.empty()) shown.push_back(v);
  return shown;
}

TEST(Environment, EveryListAgreesWithTheTable) {
  harness::TempDir dir;
  struct Case {
    std::string where;
    std::vector<Listed> listed;
    std::vector<help::Variable> table;
    bool exact;
  };
  const std::vector<Case> cases = {
      {"README.md", readme_list(source("README.md")), help::environment(), false},
      {"docs/orbex.1", manual_list(source("docs/orbex.1")), help::environment(), false},
      {"docs/filigran.1", manual_list(source("docs/filigran.1")), help::environment(), false},
      {"orbex --help",
       help_list(
           harness::run_piped({harness::program("orbex"), "--help"}, dir.path(), "", {}, 10000)
               .out),
       in_help(), true},
      {"filigran --help",
       help_list(
           harness::run_piped({harness::program("filigran"), "--help"}, dir.path(), "", {}, 10000)
               .out),
       in_help(), true},
  };
  for (const Case &c : cases) EXPECT_EQ(differences(c.listed, c.table, c.exact), "") << c.where;
}

// The same reading of a document that differs from the table in each of the
// ways a list drifts: the check above would pass them all if it read nothing.
TEST(Environment, AListThatDriftsIsCaught) {
  const std::vector<help::Variable> table = {
      {"A_MODE", "on|off", "how"}, {"A_PATH", "PATH", "where"}, {"OWNER", "", ""}};
  const std::string good =
      "## Environment\n\n| variable | effect |\n|---|---|\n"
      "| `A_MODE` | `on` or `off` |\n| `A_PATH=PATH` | a file |\n| `OWNER` | read |\n\n## Next\n";
  ASSERT_EQ(differences(readme_list(good), table, false), "");
  struct Drift {
    const char *what, *from, *to;
  };
  const Drift drifts[] = {
      {"a variable left out", "| `OWNER` | read |\n", ""},
      {"one more", "| `OWNER` | read |\n", "| `OWNER` | read |\n| `NEW_ONE` | new |\n"},
      {"two in another order", "| `A_MODE` | `on` or `off` |\n| `A_PATH=PATH` | a file |\n",
       "| `A_PATH=PATH` | a file |\n| `A_MODE` | `on` or `off` |\n"},
      {"a value left out", "`on` or `off`", "`on`"},
      {"values in another order", "`on` or `off`", "`off` or `on`"},
  };
  for (const Drift &d : drifts) {
    std::string text = good;
    text.replace(text.find(d.from), std::string(d.from).size(), d.to);
    EXPECT_NE(differences(readme_list(text), table, false), "") << d.what;
  }
  const std::string page =
      ".SH ENVIRONMENT\n.TP\n.B A_MODE\n.B on\nor\n.BR off .\n.TP\n.B A_PATH\nA path.\n"
      ".TP\n.BR OWNER \", \" X\nRead.\n.SH FILES\n";
  EXPECT_EQ(differences(manual_list(page), table, false),
            "lists A_MODE A_PATH OWNER X\n  not A_MODE A_PATH OWNER\n");
  EXPECT_NE(differences(help_list("\nEnvironment:\n  A_MODE=on\n        how\n  A_PATH=PATH\n"),
                        in_help(), true),
            "");
}

// The names the code reads: getenv("NAME"), the small helpers around it
// (set("NAME"), env("NAME")) and the engine's NAME_variable constants.
std::vector<std::string> names_read(const fs::path &root) {
  std::vector<std::string> found;
  auto take = [&](const std::string &text, size_t begin) {
    size_t end = text.find('"', begin);
    std::string name = text.substr(begin, end == std::string::npos ? 0 : end - begin);
    if (is_name(name) && std::find(found.begin(), found.end(), name) == found.end())
      found.push_back(name);
  };
  for (const char *top : {"platform", "engine", "orbex", "filigran", "svga", "arith", "help"}) {
    if (!fs::exists(root / top)) continue;
    for (const auto &entry : fs::recursive_directory_iterator(root / top)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      const std::string text = harness::read_file(entry.path().string());
      for (size_t at = text.find("(\""); at != std::string::npos; at = text.find("(\"", at + 1)) {
        size_t word = at;
        while (word > 0 &&
               (std::isalnum(static_cast<unsigned char>(text[word - 1])) || text[word - 1] == '_'))
          --word;
        const std::string callee = text.substr(word, at - word);
        if (callee == "getenv" || callee == "secure_getenv" || callee == "env" || callee == "set")
          take(text, at + 2);
      }
      for (size_t at = text.find("_variable = \""); at != std::string::npos;
           at = text.find("_variable = \"", at + 1))
        take(text, at + 13);
    }
  }
  return found;
}

TEST(Environment, TheTableHoldsWhatTheCodeReads) {
  std::vector<std::string> read = names_read(FRACTALS_SOURCE_DIR), listed;
  for (const help::Variable &v : help::environment()) listed.push_back(v.name);
  for (const std::string &name : read)
    EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end())
        << name << " is read but not in the table";
  for (const std::string &name : listed)
    EXPECT_NE(std::find(read.begin(), read.end(), name), read.end())
        << name << " is in the table but read nowhere";
}

}  // namespace
