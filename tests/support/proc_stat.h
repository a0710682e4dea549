// Reading other processes' /proc/<pid>/stat. Any process on the machine may
// end at any moment: its folder vanishes from the listing, its file fails to
// open (ENOENT) or its read fails (ESRCH) or comes back empty or cut. Each of
// these counts as "that process is gone", never as an error of the test.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace velto::test_support {

struct ProcStat {
  pid_t pid = 0;
  std::string name;  // the command name, cut by the kernel to 15 bytes
  char state = '?';  // "R", "S", "Z", ...
  pid_t parent = 0;
};

// The stat of one process, or nothing once it is gone.
inline std::optional<ProcStat> read_proc_stat(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  if (!file) return std::nullopt;
  const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The name may hold spaces and parentheses: it ends at the last ')'.
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) {
    return std::nullopt;
  }
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  long parent = -1;
  if (!(rest >> state >> parent) || state.size() != 1 || parent < 0) return std::nullopt;
  return ProcStat{pid, stat.substr(open + 1, close - open - 1), state[0],
                  static_cast<pid_t>(parent)};
}

// The ids listed in /proc right now (some may be gone by the time they are
// read).
inline std::vector<pid_t> listed_processes() {
  std::vector<pid_t> ids;
  DIR* folder = ::opendir("/proc");
  if (folder == nullptr) return ids;
  while (const dirent* entry = ::readdir(folder)) {
    char* end = nullptr;
    const long id = std::strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0' && id > 0) ids.push_back(static_cast<pid_t>(id));
  }
  ::closedir(folder);
  return ids;
}

// The live (not zombie) children of `parent` whose command name is `name`.
inline std::vector<pid_t> live_children_named(pid_t parent, const std::string& name) {
  std::vector<pid_t> found;
  for (pid_t pid : listed_processes()) {
    std::optional<ProcStat> stat = read_proc_stat(pid);
    if (stat && stat->parent == parent && stat->name == name && stat->state != 'Z' &&
        stat->state != 'X') {
      found.push_back(pid);
    }
  }
  return found;
}

}  // namespace velto::test_support
