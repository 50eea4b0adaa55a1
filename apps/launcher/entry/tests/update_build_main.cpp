// A launcher build for the self-update tests: the real start modes, with a
// version of its own and an update trust that the test writes into its copy of
// the executable, and a stand-in for the page in place of the window, which
// calls what the page calls at every start and writes the answers to
// page.log next to the executable.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "launcher/app.hpp"
#include "launcher/command_driver.hpp"
#include "launcher/setup.hpp"
#include "launcher_main.hpp"
#include "platform/executable.hpp"
#include "update_build_config.hpp"

// The test finds the marker in the file and writes the trust text after it.
extern "C" {
__attribute__((used)) const volatile char zv_update_trust_slot[4096] = "ZV-UPDATE-TRUST-SLOT";
}

namespace {

using namespace zolvantia;

constexpr std::size_t kMarkerSize = 20;

std::string slot_text() {
    std::string text;
    for (std::size_t i = kMarkerSize; i < sizeof(zv_update_trust_slot); ++i) {
        const char c = zv_update_trust_slot[i];
        if (c == '\0') {
            break;
        }
        text.push_back(c);
    }
    return text;
}

// No stored session: the tests are not about it.
class NoCredentials final : public platform::CredentialStore {
  public:
    std::expected<void, platform::CredentialError> write(std::string_view, std::string_view,
                                                         std::string_view) override {
        return {};
    }
    std::expected<std::optional<std::string>, platform::CredentialError> read(
        std::string_view, std::string_view) override {
        return std::nullopt;
    }
    std::expected<platform::RemoveOutcome, platform::CredentialError> remove(
        std::string_view, std::string_view) override {
        return platform::RemoveOutcome::not_found;
    }
};

void log_line(const std::string& line) {
    auto executable = platform::executable_path();
    if (!executable) {
        return;
    }
    const std::string file = (executable->parent_path() / "page.log").string();
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    const std::string whole = line + "\n";
    (void)::write(fd, whole.data(), whole.size());
    ::close(fd);
}

std::string shown(const app::CommandOutcome& outcome) {
    return outcome ? *outcome : "error: " + outcome.error();
}

int page_stand_in(std::string_view trust_text, const launcher::LaunchEnvironment& environment) {
    auto trust = core::read_updater_trust(trust_text);
    if (!trust) {
        return 101;
    }
    app::SetupOptions options;
    options.launcher_config = kBuildConfig;
    options.executable_path = [] { return platform::executable_path(); };
    const std::string who = std::to_string(::getpid()) + " " + std::string(environment.version);
    auto state = app::setup_app(std::move(*trust), options);
    if (!state) {
        log_line("setup-failed " + who + " " + state.error());
        return 101;
    }
    app::PlainLoop loop;
    app::AppServices services;
    services.credentials = std::make_shared<NoCredentials>();
    services.version = std::string(environment.version);
    app::App application(std::move(*state), std::move(services), loop);
    app::CommandDriver driver(application, loop);
    log_line("bootstrap " + who + " " + shown(driver.call("bootstrap")));
    if (!ZV_PAGE_ACKNOWLEDGES) {
        // A build whose page never comes up far enough.
        return 1;
    }
    log_line("acknowledged " + who + " " + shown(driver.call("acknowledge_launcher_update")));
    for (;;) {
        ::pause();
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string trust = slot_text();
    launcher::LaunchEnvironment environment{.updater_trust = trust, .version = ZV_BUILD_VERSION};
    environment.window = &page_stand_in;
    const int code = launcher::launcher_main(
        std::span<const char* const>(argv, static_cast<std::size_t>(argc)), environment);
    std::fflush(nullptr);
    std::_Exit(code);
}
