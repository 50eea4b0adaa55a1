#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zolvantia::testsupport {

// The processes below this one (started directly or through a helper) whose
// name (as in /proc/PID/stat, at most 15 characters) starts with `prefix`.
inline std::vector<pid_t> own_processes_named(std::string_view prefix) {
    std::map<pid_t, pid_t> parent_of;
    std::map<pid_t, std::string> name_of;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // Any process of the machine may end while it is read: reading its
        // stat then fails (and libstdc++ throws), and it is no longer there.
        std::string stat;
        try {
            std::ifstream in(entry.path() / "stat", std::ios::binary);
            stat.assign(std::istreambuf_iterator<char>(in), {});
        } catch (const std::ios_base::failure&) {
            continue;
        }
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size())
            continue;
        const pid_t pid = std::stoi(name);
        name_of[pid] = stat.substr(open + 1, close - open - 1);
        // After ") ": the state, then the parent's id.
        parent_of[pid] = std::atoi(stat.c_str() + close + 4);
    }
    std::vector<pid_t> found;
    for (const auto& [pid, name] : name_of) {
        if (!name.starts_with(prefix))
            continue;
        for (pid_t at = parent_of[pid]; at > 1; at = parent_of[at]) {
            if (at == ::getpid()) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

// The page processes of the WebKit views this process made.
inline std::vector<pid_t> own_web_processes() {
    return own_processes_named("WebKitWebProces");
}

}  // namespace zolvantia::testsupport
