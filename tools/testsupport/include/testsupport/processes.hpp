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

// A process below this one, as /proc shows it.
struct OwnProcess {
    pid_t pid = 0;
    std::string name;     // as in /proc/PID/stat, at most 15 characters
    char state = '?';     // 'Z' for one that ended and was not collected
    std::string command;  // its arguments, each followed by a NUL; empty for a zombie
};

// The processes below this one (started directly or through a helper).
inline std::vector<OwnProcess> own_processes() {
    auto read_whole = [](const std::filesystem::path& file) {
        // Any process of the machine may end while it is read: reading then fails
        // (and libstdc++ may throw), and it is no longer there.
        try {
            std::ifstream in(file, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        } catch (const std::ios_base::failure&) {
            return std::string();
        }
    };
    std::map<pid_t, pid_t> parent_of;
    std::map<pid_t, OwnProcess> all;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = read_whole(entry.path() / "stat");
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size())
            continue;
        const pid_t pid = std::atoi(name.c_str());
        OwnProcess process;
        process.pid = pid;
        process.name = stat.substr(open + 1, close - open - 1);
        // After ") ": the state, then the parent's id.
        process.state = stat[close + 2];
        parent_of[pid] = std::atoi(stat.c_str() + close + 4);
        process.command = read_whole(entry.path() / "cmdline");
        all[pid] = std::move(process);
    }
    std::vector<OwnProcess> found;
    for (auto& [pid, process] : all) {
        for (pid_t at = parent_of[pid]; at > 1; at = parent_of[at]) {
            if (at == ::getpid()) {
                found.push_back(std::move(process));
                break;
            }
        }
    }
    return found;
}

// The processes below this one whose name starts with `prefix`.
inline std::vector<pid_t> own_processes_named(std::string_view prefix) {
    std::vector<pid_t> found;
    for (const OwnProcess& process : own_processes()) {
        if (process.name.starts_with(prefix))
            found.push_back(process.pid);
    }
    return found;
}

// The processes below this one that still run with `argument` on their command line,
// and those that ended without being collected: after a child was killed and
// collected, neither is left.
inline std::vector<OwnProcess> own_processes_left(std::string_view argument) {
    std::vector<OwnProcess> left;
    for (OwnProcess& process : own_processes()) {
        if (process.state == 'Z' || process.command.find(argument) != std::string::npos)
            left.push_back(std::move(process));
    }
    return left;
}

// The page processes of the WebKit views this process made.
inline std::vector<pid_t> own_web_processes() {
    return own_processes_named("WebKitWebProces");
}

}  // namespace zolvantia::testsupport
