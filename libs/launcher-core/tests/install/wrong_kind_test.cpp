// Anything may stand where a file of the instance belongs: a folder, or a pipe
// that nobody ever writes to. Neither may stop a prepare, now or later: what
// stands there goes to quarantine and the build is put in place.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <iterator>

#include "install_fixture.hpp"
#include "testsupport/patience.hpp"

namespace zolvantia::core::test {
namespace {

using namespace std::chrono_literals;

enum class Kind { folder, pipe };

struct Misplaced {
    const char* path;  // below the instance folder
    Kind kind;
};

const Misplaced kCases[] = {
    {".zolvantia/state.json", Kind::folder}, {".zolvantia/state.json", Kind::pipe},
    {"config/b.toml", Kind::pipe},           {"mods/a.jar", Kind::pipe},
    {"config/b.toml", Kind::folder},
};

class WrongKind : public NextBuildFixture, public ::testing::WithParamInterface<std::size_t> {
  public:
    // The install, on a thread of its own. It must not wait on a pipe; should
    // it ever, the pipe is opened from here once patience runs out, so that the
    // test fails instead of hanging.
    Result<InstallReport> install_beside(const fs::path& pipe) {
        auto running = std::async(std::launch::async, [&] { return install(new_); });
        if (running.wait_for(testsupport::patience) != std::future_status::ready) {
            ADD_FAILURE() << "the install waits on " << pipe;
            while (running.wait_for(100ms) != std::future_status::ready) {
                for (int flags : {O_WRONLY | O_NONBLOCK, O_RDONLY | O_NONBLOCK}) {
                    const int fd = ::open(pipe.c_str(), flags | O_CLOEXEC);
                    if (fd >= 0) {
                        ::close(fd);
                    }
                }
            }
        }
        return running.get();
    }

    // Entries in quarantine of the given kind, by their path below it.
    std::vector<std::string> quarantined_of(Kind kind) const {
        std::vector<std::string> out;
        const fs::path base = zolvantia() / "quarantine";
        for (auto it = fs::recursive_directory_iterator(base); it != fs::end(it); ++it) {
            const bool match = kind == Kind::pipe ? it->is_fifo() : it->is_directory();
            if (match && (kind == Kind::pipe || fs::exists(it->path() / "inner"))) {
                out.push_back(fs::relative(it->path(), base).generic_string());
            }
        }
        return out;
    }
};

TEST_P(WrongKind, TheNextPrepareSetsItAsideAndCompletes) {
    const Misplaced& c = kCases[GetParam()];
    const bool state = std::string_view(c.path) == kStatePath;
    const fs::path entry = folder() / c.path;
    SCOPED_TRACE(std::string(c.path) + (c.kind == Kind::pipe ? " as a pipe" : " as a folder"));
    fs::remove(entry);
    if (c.kind == Kind::pipe) {
        ASSERT_EQ(::mkfifo(entry.c_str(), 0644), 0);
    } else {
        put(entry / "inner", "kept");
    }
    if (state) {
        // The strict reader names it damaged, without waiting on a pipe.
        EXPECT_EQ(read_installed_state(root_).error(),
                  CoreError::invalid("Повреждено состояние установки"));
    }

    auto report = install_beside(entry);
    ASSERT_TRUE(report) << report.error().debug();
    expect_in_place(new_);
    EXPECT_EQ(read_installed_state(root_)->sequence, 2u);
    EXPECT_FALSE(fs::exists(zolvantia() / "journal.json"));

    const auto aside = quarantined_of(c.kind);
    ASSERT_EQ(aside.size(), 1u);
    if (state) {
        EXPECT_TRUE(aside[0].starts_with("state-") && aside[0].ends_with(".json")) << aside[0];
    } else {
        EXPECT_TRUE(aside[0].ends_with(std::string("/") + c.path)) << aside[0];
        if (c.kind == Kind::folder) {
            EXPECT_EQ(slurp(zolvantia() / "quarantine" / aside[0] / "inner"), "kept");
        }
    }
    // Nothing is left that could stop the prepare after this one.
    ASSERT_TRUE(install(new_));
}

INSTANTIATE_TEST_SUITE_P(Entries, WrongKind, ::testing::Range<std::size_t>(0, std::size(kCases)));

}  // namespace
}  // namespace zolvantia::core::test
