// The shape of the source tree: the core never includes a Qt header or a GUI
// file, and no two folders include each other, directly or around a loop.
// Run alone with: build/test/tests/nidora_core_tests --gtest_filter='Layers.*'
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kSrc = fs::path(NIDORA_SOURCE_DIR) / "src";

struct Include {
  std::string file;  // relative to src/
  std::string target;
  bool angled;
};

std::vector<Include> scan() {
  std::vector<Include> out;
  const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  for (const auto& entry : fs::recursive_directory_iterator(kSrc)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
    std::ifstream in(entry.path());
    std::string line;
    std::smatch m;
    while (std::getline(in, line))
      if (std::regex_search(line, m, include))
        out.push_back({fs::relative(entry.path(), kSrc).generic_string(), m[2].str(), m[1].str() == "<"});
  }
  return out;
}

// The folder of a quoted include, relative to src/, found the way the
// compiler finds it (core/ and gui/ are the include roots).
std::string folderOfTarget(const std::string& target) {
  for (const char* root : {"core/", "gui/"}) {
    const fs::path p = kSrc / root / target;
    if (fs::exists(p)) return fs::relative(p.parent_path(), kSrc).generic_string();
  }
  return "";
}

std::string folderOf(const std::string& file) { return fs::path(file).parent_path().generic_string(); }

}  // namespace

TEST(Layers, TheCoreNeverIncludesQtOrTheGui) {
  const std::regex qt(R"(^(Q[A-Z]|Qt|qt))");
  int coreFiles = 0;
  for (const auto& inc : scan()) {
    if (!inc.file.starts_with("core/")) continue;
    ++coreFiles;
    EXPECT_FALSE(inc.angled && std::regex_search(inc.target, qt)) << inc.file << " includes <" << inc.target << ">";
    if (!inc.angled) {
      EXPECT_FALSE(folderOfTarget(inc.target).starts_with("gui/")) << inc.file << " includes \"" << inc.target << "\"";
    }
  }
  EXPECT_GT(coreFiles, 50) << "the scan found the core's includes";
}

TEST(Layers, NoIncludeCycleBetweenFolders) {
  std::map<std::string, std::set<std::string>> edges;
  for (const auto& inc : scan()) {
    if (inc.angled) continue;
    const std::string from = folderOf(inc.file), to = folderOfTarget(inc.target);
    if (!to.empty() && from != to) edges[from].insert(to);
  }
  ASSERT_TRUE(edges.contains("gui/pages")) << "the scan found the GUI's includes";
  // Depth-first search; a grey folder met again closes a loop.
  std::map<std::string, int> state;  // 0 white, 1 grey, 2 black
  std::vector<std::string> path;
  std::function<void(const std::string&)> visit = [&](const std::string& f) {
    state[f] = 1;
    path.push_back(f);
    for (const auto& next : edges[f]) {
      if (state[next] == 1) {
        std::string loop;
        for (auto it = std::find(path.begin(), path.end(), next); it != path.end(); ++it) loop += *it + " → ";
        ADD_FAILURE() << "include cycle: " << loop << next;
      } else if (state[next] == 0) {
        visit(next);
      }
    }
    path.pop_back();
    state[f] = 2;
  };
  for (const auto& [folder, targets] : edges)
    if (state[folder] == 0) visit(folder);
}

TEST(Layers, OnlyTheApplicationKnowsWhichServerKindItSpeaks) {
  // Pages and widgets work with the domain model and the provider contract;
  // the words and shapes of one kind of server stay behind it.
  int guiFiles = 0;
  for (const auto& inc : scan()) {
    const bool viewSide = inc.file.starts_with("gui/pages/") || inc.file.starts_with("gui/widgets/") ||
                          inc.file.starts_with("gui/model/") || inc.file.starts_with("gui/shell/");
    if (!viewSide) continue;
    ++guiFiles;
    if (inc.angled) continue;
    EXPECT_FALSE(folderOfTarget(inc.target).starts_with("core/backend/domoticz"))
        << inc.file << " includes \"" << inc.target << "\"";
  }
  EXPECT_GT(guiFiles, 100) << "the scan found the includes of pages, widgets, models and the shell";
}
