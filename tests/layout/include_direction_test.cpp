// The include direction of every folder: the floors are the README's layout
// table. A folder includes only its own files and folders on lower floors; two
// folders on one floor include neither each other. bench/, fuzz/ and tests/
// stand beside the floors and may include any of them but the runner
// (vphone/runner/, the command line), which only the virtual phone's own tests
// (tests/vphone/) include. Within a folder no file includes back into one that
// includes it (a circle of files, counting a header and its .cpp as one).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Floor {
  int floor = 0;
  std::string folder;  // "vphone/model/", with its final slash
};

// The folders beside the floors.
const std::vector<std::string> kBeside = {"bench/", "fuzz/", "tests/"};
const std::string kRunner = "vphone/runner/";
const std::string kRunnerTests = "tests/vphone/";

// The rows "| 3 | `measure/` | ... |" of the README's section "## Layout".
std::vector<Floor> read_floors(std::istream& readme) {
  static const std::regex row(R"(^\| *([0-9]+) *\| *`([^`]+/)` *\|)");
  std::vector<Floor> floors;
  bool inLayout = false;
  std::string line;
  while (std::getline(readme, line)) {
    if (line.rfind("## ", 0) == 0) inLayout = line == "## Layout";
    std::smatch m;
    if (inLayout && std::regex_search(line, m, row)) floors.push_back({std::stoi(m[1]), m[2]});
  }
  return floors;
}

// A source file and the files it includes, all relative to the source tree
// ("vphone/phone/drivers.h"), each with its line.
struct Source {
  std::string path;
  std::vector<std::pair<int, std::string>> includes;
};

struct Layout {
  std::vector<Floor> floors;

  // The row a path belongs to: the longest folder that holds it.
  std::optional<Floor> floor_of(const std::string& path) const {
    std::optional<Floor> best;
    for (const Floor& f : floors) {
      if (path.rfind(f.folder, 0) == 0 && (!best || f.folder.size() > best->folder.size())) best = f;
    }
    return best;
  }
  static std::optional<std::string> beside_of(const std::string& path) {
    for (const std::string& b : kBeside) {
      if (path.rfind(b, 0) == 0) return b;
    }
    return std::nullopt;
  }

  // What is wrong with one include, or nothing.
  std::optional<std::string> fault(const std::string& from, const std::string& to) const {
    const std::string what = from + " includes " + to;
    const std::optional<Floor> to_floor = floor_of(to);
    if (beside_of(from)) {
      if (to.rfind(kRunner, 0) == 0 && from.rfind(kRunnerTests, 0) != 0) {
        return what + ": only the virtual phone's own tests include the runner";
      }
      return std::nullopt;
    }
    const std::optional<Floor> from_floor = floor_of(from);
    if (!from_floor) return from + ": its folder is not in the README's layout table";
    if (beside_of(to)) return what + ": the floors do not include " + *beside_of(to);
    if (!to_floor || to_floor->folder == from_floor->folder) return std::nullopt;
    if (to_floor->floor == from_floor->floor) {
      return what + ": " + to_floor->folder + " and " + from_floor->folder + " stand on one floor (" +
             std::to_string(from_floor->floor) + ")";
    }
    if (to_floor->floor > from_floor->floor) {
      return what + ": upwards, from floor " + std::to_string(from_floor->floor) + " to floor " +
             std::to_string(to_floor->floor);
    }
    return std::nullopt;
  }

  std::vector<std::string> faults(const std::vector<Source>& sources) const {
    std::vector<std::string> out;
    for (const Source& s : sources) {
      if (!beside_of(s.path) && !floor_of(s.path)) {
        out.push_back(s.path + ": its folder is not in the README's layout table");
        continue;
      }
      for (const auto& [line, to] : s.includes) {
        if (auto f = fault(s.path, to)) out.push_back(s.path + ":" + std::to_string(line) + ": " + *f);
      }
    }
    return out;
  }
};

// "vphone/phone/run_state.cpp" -> "vphone/phone/run_state": a header and its
// implementation are one unit of a folder.
std::string unit_of(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of('/');
  return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? path : path.substr(0, dot);
}

std::string folder_of(const std::string& path) { return path.substr(0, path.find_last_of('/') + 1); }

// Circles of units within one folder, each as "a -> b -> a".
std::vector<std::string> circles(const std::vector<Source>& sources) {
  std::map<std::string, std::set<std::string>> edges;
  for (const Source& s : sources) {
    for (const auto& [line, to] : s.includes) {
      if (folder_of(to) == folder_of(s.path) && unit_of(to) != unit_of(s.path)) {
        edges[unit_of(s.path)].insert(unit_of(to));
      }
    }
  }
  std::vector<std::string> out;
  std::map<std::string, int> state;  // 1: on the path, 2: done
  std::vector<std::string> path;
  std::function<void(const std::string&)> visit = [&](const std::string& u) {
    state[u] = 1;
    path.push_back(u);
    for (const std::string& v : edges[u]) {
      if (state[v] == 1) {
        std::string text;
        for (auto it = std::find(path.begin(), path.end(), v); it != path.end(); ++it) text += *it + " -> ";
        out.push_back(text + v);
      } else if (state[v] == 0) {
        visit(v);
      }
    }
    path.pop_back();
    state[u] = 2;
  };
  for (const auto& [u, targets] : edges) {
    if (state[u] == 0) visit(u);
  }
  return out;
}

// Every C and C++ file of the source tree (build folders and hidden ones left
// out) with its quoted includes, resolved as the build resolves them: beside
// the file, from the tree's top, from tests/ for the tests. An include found
// nowhere (a header generated into the build folder) keeps its own path.
std::vector<Source> read_sources(const fs::path& root) {
  std::vector<Source> sources;
  static const std::regex include(R"(^\s*#\s*include\s*"([^"]+)\")");
  static const std::set<std::string> kinds = {".h", ".hpp", ".c", ".cc", ".cpp", ".in"};
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() && (name.rfind('.', 0) == 0 || name.rfind("build", 0) == 0)) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || kinds.count(it->path().extension().string()) == 0) continue;
    Source s;
    s.path = fs::relative(it->path(), root).generic_string();
    std::ifstream in(it->path());
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
      std::smatch m;
      if (!std::regex_search(line, m, include)) continue;
      const std::string target = m[1];
      std::string resolved = target;
      for (const fs::path& base : {it->path().parent_path(), root, root / "tests"}) {
        if (fs::exists(base / target)) {
          resolved = fs::relative(fs::weakly_canonical(base / target), root).generic_string();
          break;
        }
      }
      s.includes.emplace_back(n, resolved);
    }
    sources.push_back(std::move(s));
  }
  return sources;
}

std::vector<Floor> readme_floors() {
  std::ifstream readme(fs::path(ORIENTD_SOURCE_DIR) / "README.md");
  return read_floors(readme);
}

std::string lines(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) out += t + "\n";
  return out;
}

TEST(IncludeDirection, TheSourceTreeKeepsTheReadmesFloors) {
  const Layout layout{readme_floors()};
  ASSERT_FALSE(layout.floors.empty()) << "no floors in the README's layout table";
  const std::vector<Source> sources = read_sources(ORIENTD_SOURCE_DIR);
  EXPECT_EQ(lines(layout.faults(sources)), "");
  EXPECT_EQ(lines(circles(sources)), "");
}

TEST(IncludeDirection, TheReadmeListsTheVirtualPhonesFloorsAndWhatStandsBeside) {
  const Layout layout{readme_floors()};
  for (const char* folder : {"vphone/model/", "vphone/scenario/", "vphone/phone/", "vphone/runner/", "daemon/"}) {
    EXPECT_TRUE(layout.floor_of(folder).has_value()) << folder;
  }
  std::ifstream readme(fs::path(ORIENTD_SOURCE_DIR) / "README.md");
  std::stringstream text;
  text << readme.rdbuf();
  for (const std::string& b : kBeside) EXPECT_NE(text.str().find("| `" + b + "` |"), std::string::npos) << b;
}

// The rules on a small layout, one include at a time.
TEST(IncludeDirection, RulesOnAFixture) {
  std::istringstream readme(
      "# x\n## Layout\n| floor | folder | what |\n|---|---|---|\n| 3 | `top/` | t |\n| 2 | `mid/` | m |\n"
      "| 2 | `side/` | s |\n| 1 | `low/` | l |\n| 4 | `vphone/runner/` | r |\n## Other\n| 9 | `later/` | x |\n");
  const Layout layout{read_floors(readme)};
  ASSERT_EQ(layout.floors.size(), 5u);
  struct Case {
    const char* from;
    const char* to;
    bool allowed;
  };
  const Case cases[] = {
      {"top/a.cpp", "top/b.h", true},               // its own folder
      {"top/a.cpp", "mid/b.h", true},               // a lower floor
      {"top/a.cpp", "low/b.h", true},               // two floors down
      {"low/a.cpp", "mid/b.h", false},              // upwards
      {"mid/a.h", "top/b.h", false},                // upwards
      {"mid/a.cpp", "side/b.h", false},             // one floor
      {"mid/a.cpp", "system.h", true},              // not of the tree
      {"low/a.cpp", "tests/x.h", false},            // the floors do not include the tests
      {"tests/x/a.cpp", "top/b.h", true},           // the tests include any floor
      {"bench/a.cpp", "vphone/runner/r.h", false},  // but the runner
      {"fuzz/a.cpp", "vphone/runner/r.h", false},
      {"tests/x/a.cpp", "vphone/runner/r.h", false},
      {"tests/vphone/a.cpp", "vphone/runner/r.h", true},  // the runner's own tests
      {"later/a.cpp", "low/b.h", false},                  // a folder not in the table
  };
  for (const Case& c : cases) {
    const std::vector<std::string> faults = layout.faults({{c.from, {{1, c.to}}}});
    EXPECT_EQ(faults.empty(), c.allowed) << c.from << " -> " << c.to << "\n" << lines(faults);
  }
}

TEST(IncludeDirection, CirclesWithinAFolderAreFound) {
  // run_state.cpp -> drivers.h -> run_state.h: the unit run_state includes itself.
  const std::vector<Source> circle = {{"p/run_state.cpp", {{2, "p/drivers.h"}}},
                                      {"p/drivers.h", {{21, "p/run_state.h"}}},
                                      {"p/run_state.h", {}}};
  EXPECT_EQ(lines(circles(circle)), "p/drivers -> p/run_state -> p/drivers\n");
  const std::vector<Source> line = {{"p/run_state.cpp", {{2, "p/run_state.h"}}},
                                    {"p/install.cpp", {{2, "p/drivers.h"}}},
                                    {"p/drivers.h", {{21, "p/run_state.h"}}}};
  EXPECT_EQ(lines(circles(line)), "");
}

}  // namespace
