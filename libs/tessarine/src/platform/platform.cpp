#include "tessarine/platform.hpp"

#include <sys/utsname.h>

namespace tessarine {

namespace {

std::optional<std::string> kernel_release() {
    struct utsname name {};
    if (uname(&name) != 0 || name.release[0] == '\0') {
        return std::nullopt;
    }
    return std::string(name.release);
}

Platform make_linux_platform() {
    return Platform{
        .os_name = "linux",
        .arch = "x86_64",
        .natives_arch = "64",
        .natives_classifier = "natives-linux",
        .jvm_platform = "linux",
        .java_executable = "bin/java",
        .classpath_separator = ':',
        .null_device = "/dev/null",
        .version_text = kernel_release(),
    };
}

}  // namespace

const Platform& current_platform() {
    // A function-local static: concurrent first callers wait for the one
    // initialisation, and the kernel is asked once per process.
    static const Platform platform = make_linux_platform();
    return platform;
}

}  // namespace tessarine
