// A small program that the helper tests install as a launcher: what it does
// when the helper starts it is named in ZV_STAND_IN, so that one file serves
// every case.
//   "exit"                  ends at once with 0
//   "sleep"                 waits until it is killed
//   "ready:<file>=<text>"   writes <text> to <file> in one rename, then ends
//   "once:<marker>:<mode>"  the first start makes <marker> and runs <mode>;
//                           later starts end at once
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void run(std::string_view mode) {
    if (mode == "exit") {
        std::_Exit(0);
    }
    if (mode == "sleep") {
        for (;;) {
            ::pause();
        }
    }
    if (mode.starts_with("ready:")) {
        const std::string_view rest = mode.substr(6);
        const std::size_t split = rest.find('=');
        const std::filesystem::path file(rest.substr(0, split));
        const std::filesystem::path part = file.string() + ".part";
        std::ofstream(part, std::ios::binary) << rest.substr(split + 1);
        std::filesystem::rename(part, file);
        std::_Exit(0);
    }
    if (mode.starts_with("once:")) {
        const std::string_view rest = mode.substr(5);
        const std::size_t split = rest.find(':');
        const std::filesystem::path marker(rest.substr(0, split));
        if (std::filesystem::exists(marker)) {
            std::_Exit(0);
        }
        std::ofstream(marker) << ::getpid();
        run(rest.substr(split + 1));
    }
    std::_Exit(2);
}

}  // namespace

int main() {
    // A test that dies must not leave it waiting for ever.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const char* mode = std::getenv("ZV_STAND_IN");
    run(mode == nullptr ? "exit" : mode);
}
