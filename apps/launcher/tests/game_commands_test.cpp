// The memory and client folder commands through the dispatcher, with the
// system's memory figures and the file manager stood in for.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "app_test_support.hpp"
#include "launcher/game_memory.hpp"
#include "platform/file_io.hpp"

namespace zolvantia::app {
namespace {

namespace fs = std::filesystem;
using testing::Launcher;
using testing::shown;

// Memory figures arrive in bytes and replies show megabytes, so 16 * kGiB appears as totalMb 16384
// and 5 * kGiB as availableMb 5120.
constexpr std::uint64_t kGiB = 1'073'741'824;

// Stands in for the file manager: it records every folder it is asked to open, and it can be
// switched to fail. Its list and its flag share one mutex.
class RecordingOpener final : public platform::Opener {
  public:
    platform::Result<void> open_folder(const fs::path& folder) override {
        std::lock_guard lock(mutex_);
        folders_.push_back(folder);
        // The folder is recorded before the failure check, so a failed open still shows up in
        // folders().
        if (fail_) {
            return std::unexpected(platform::Error::system(EIO, "open folder", folder.string()));
        }
        return {};
    }
    platform::Result<void> open_address(std::string_view) override {
        // Opening an address always fails with EINVAL, and none of these tests expects one to
        // succeed.
        return std::unexpected(platform::Error::system(EINVAL, "open address", ""));
    }
    // Returns a copy taken under the lock, so the caller can compare it after the lock is
    // released.
    std::vector<fs::path> folders() {
        std::lock_guard lock(mutex_);
        return folders_;
    }
    void fail(bool value) {
        std::lock_guard lock(mutex_);
        fail_ = value;
    }

  private:
    std::mutex mutex_;
    std::vector<fs::path> folders_;
    bool fail_ = false;
};

// The figures the memory commands see; a test changes them between calls.
struct Figures {
    std::mutex mutex;
    // These defaults (16 GiB total, 10 GiB free, 12 GiB page file) produce the automatic reply at
    // the start of MemoryStatusAnswersTheAdviceAtAnyTime: recommended and selected are both 8192.
    platform::Result<platform::MemoryFigures> value =
        platform::MemoryFigures{.total = 16 * kGiB, .available = 10 * kGiB, .page_file = 12 * kGiB};
};

class GameCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        AppServices services;
        services.opener = opener_;
        // The lambda holds its own shared_ptr to Figures, so every memory query reads whatever
        // set_figures stored last, under the same mutex.
        services.memory = [figures = figures_] {
            std::lock_guard lock(figures->mutex);
            return figures->value;
        };
        // opener_ and figures_ are member initialisers, so they exist before SetUp passes them to
        // the launcher.
        launcher_.start(std::move(services));
    }

    void set_figures(platform::Result<platform::MemoryFigures> value) {
        std::lock_guard lock(figures_->mutex);
        figures_->value = std::move(value);
    }

    fs::path data() { return launcher_.state().data_dir; }
    fs::path preferences_file() { return data() / ".zolvantia" / "preferences.json"; }
    std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Copies the launcher's live Preferences under the slot's lock. This is what the process
    // remembers, which can differ from the file on disk.
    Preferences in_memory() { return *launcher_.state().preferences_slot.lock(); }

    Launcher launcher_;
    std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
    std::shared_ptr<Figures> figures_ = std::make_shared<Figures>();
};

// ------------------------------------------------------------ memory_status

TEST_F(GameCommands, MemoryStatusAnswersTheAdviceAtAnyTime) {
    const std::string automatic =
        R"({"totalMb":16384,"availableMb":10240,"recommendedMb":8192,"selectedMb":8192,)"
        R"("automatic":true,"canLaunch":true,"canAutoLaunch":true,"warning":null})";
    EXPECT_EQ(shown(launcher_.call("memory_status")), automatic);

    // Neither a running game nor another operation holds it back.
    launcher_.state().game_running->store(true);
    // try_acquire hands back a holder while the lock is free. Calling reset on it releases the
    // lock.
    auto held = launcher_.state().operation_lock.try_acquire();
    ASSERT_TRUE(held);
    EXPECT_EQ(shown(launcher_.call("memory_status")), automatic);
    held.reset();

    // It follows the free memory from call to call, and answers when no
    // launch is possible.
    set_figures(
        platform::MemoryFigures{.total = 8 * kGiB, .available = 5 * kGiB, .page_file = 5 * kGiB});
    // With 8 GiB total and 5 GiB free, the recommendation becomes 6144 and neither launch flag
    // holds, yet the status call still answers instead of erroring.
    EXPECT_EQ(shown(launcher_.call("memory_status")),
              R"({"totalMb":8192,"availableMb":5120,"recommendedMb":6144,"selectedMb":6144,)"
              R"("automatic":true,"canLaunch":false,"canAutoLaunch":false,"warning":null})");

    // A failed read of the memory figures comes back as the installation-files error, followed by
    // the OS text and errno 13.
    set_figures(std::unexpected(platform::Error::system(EACCES, "read", "/proc/meminfo")));
    EXPECT_EQ(shown(launcher_.call("memory_status")),
              "error: Ошибка файлов установки: Permission denied (os error 13)");
}

TEST_F(GameCommands, ResolveGameMemory) {
    // Automatic with too little free memory refuses.
    set_figures(
        platform::MemoryFigures{.total = 8 * kGiB, .available = 5 * kGiB, .page_file = 5 * kGiB});
    // resolve_game_memory is called directly on the app, not through the dispatcher. Its error is
    // the plain low-memory text, with no "error: " prefix.
    auto memory = resolve_game_memory(launcher_.app());
    ASSERT_FALSE(memory);
    EXPECT_EQ(memory.error(), core::kLowMemoryText);

    // A fixed amount needs only its first 2 GiB and 2 GiB for the system.
    ASSERT_EQ(
        shown(launcher_.call("save_preferences", R"({"ramMb":4096,"automaticMemory":false})")),
        "null");
    // The fixed 4096 MB needs 2048 + 2048 = 4096 MB free. 5120 is enough, so it resolves, and the
    // status reports canLaunch with the "low" warning. At 3 GiB, 3072 < 4096, so it refuses.
    memory = resolve_game_memory(launcher_.app());
    ASSERT_TRUE(memory) << memory.error();
    EXPECT_EQ(*memory, 4096u);
    EXPECT_EQ(shown(launcher_.call("memory_status")),
              R"({"totalMb":8192,"availableMb":5120,"recommendedMb":6144,"selectedMb":4096,)"
              R"("automatic":false,"canLaunch":true,"canAutoLaunch":false,"warning":"low"})");

    set_figures(
        platform::MemoryFigures{.total = 8 * kGiB, .available = 3 * kGiB, .page_file = 5 * kGiB});
    memory = resolve_game_memory(launcher_.app());
    ASSERT_FALSE(memory);
    EXPECT_EQ(memory.error(), core::kLowMemoryText);
}

// --------------------------------------------------------- save_preferences

TEST_F(GameCommands, SavePreferencesWritesThenRemembers) {
    // ram and automatic make up the request, and saved says whether the command must accept it.
    struct Case {
        std::uint32_t ram;
        bool automatic;
        bool saved;
    };
    // Accepted amounts run from 2048 to 16384 in steps of 512. So 2560 (2048 + 512) passes, while
    // 1536 and 16896 (16384 + 512) fall outside. 2049 and 0 fail even with automatic set, so the
    // amount is checked whatever the flag says.
    const Case cases[] = {
        {2048, false, true},   {16384, true, true}, {2560, false, true}, {1536, false, false},
        {16896, false, false}, {2049, true, false}, {0, true, false},
    };
    for (const auto& c : cases) {
        // Snapshots of the file and of the in-memory preferences, so a refused case can prove that
        // neither changed.
        const std::string before = read(preferences_file());
        const Preferences memory_before = in_memory();
        const std::string args = R"({"ramMb":)" + std::to_string(c.ram) + R"(,"automaticMemory":)" +
                                 (c.automatic ? "true" : "false") + "}";
        const std::string reply = shown(launcher_.call("save_preferences", args));
        if (c.saved) {
            EXPECT_EQ(reply, "null") << args;
            // The saved bytes must equal the request text exactly, keys and their order included.
            EXPECT_EQ(read(preferences_file()), args);
            EXPECT_EQ(in_memory(), (Preferences{.ram_mb = c.ram, .automatic_memory = c.automatic}));
        } else {
            EXPECT_EQ(reply, "error: Выбери от 2 до 16 ГБ с шагом 512 МБ") << args;
            EXPECT_EQ(read(preferences_file()), before);
            EXPECT_EQ(in_memory(), memory_before);
        }
        // The operation lock must be free again after every call, whether it was accepted or
        // refused.
        EXPECT_FALSE(launcher_.state().operation_lock.held());
    }
    // What was saved is what a new start reads.
    auto bytes = read(preferences_file());
    // 2560 without automatic is the last accepted case, because everything after it in the table
    // is refused, so that is what a fresh start must read.
    EXPECT_EQ(preferences_at_start(bytes),
              (Preferences{.ram_mb = 2560, .automatic_memory = false}));
    // No temporary file stays.
    std::size_t entries = 0;
    // Counts only files with the .tmp extension in the preferences folder. Saving must leave none
    // behind.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(data() / ".zolvantia")) {
        entries += e.path().extension() == ".tmp" ? 1 : 0;
    }
    EXPECT_EQ(entries, 0u);
}

TEST_F(GameCommands, SavePreferencesRefusedWhileAnOperationRuns) {
    // While the lock is held, even ramMb 1 gets the busy text. This shows the lock is checked
    // before the amount.
    auto held = launcher_.state().operation_lock.try_acquire();
    ASSERT_TRUE(held);
    // The busy text comes before the amount check.
    EXPECT_EQ(
        shown(launcher_.call("save_preferences", R"({"ramMb":4096,"automaticMemory":false})")),
        "error: Дождись завершения текущей операции");
    EXPECT_EQ(shown(launcher_.call("save_preferences", R"({"ramMb":1,"automaticMemory":false})")),
              "error: Дождись завершения текущей операции");
    // A refusal writes no file and leaves the defaults in memory.
    EXPECT_FALSE(fs::exists(preferences_file()));
    EXPECT_EQ(in_memory(), kDefaultPreferences);
    held.reset();
    // A running game does not matter.
    launcher_.state().game_running->store(true);
    // game_running is set and no lock is held, so the save goes through. A running game alone does
    // not block saving.
    EXPECT_EQ(
        shown(launcher_.call("save_preferences", R"({"ramMb":4096,"automaticMemory":false})")),
        "null");
}

TEST_F(GameCommands, FailedWriteChangesNothing) {
    // The file is written after the launcher started, so memory still holds kDefaultPreferences.
    // The checks below compare against the file for the disk and against the defaults for memory.
    testing::write_file(preferences_file(), R"({"ramMb":8192,"automaticMemory":false})");
    std::string reply;
    {
        // A full disk: the new file cannot be written.
        platform::WriteFaultInjection full(0);
        reply =
            shown(launcher_.call("save_preferences", R"({"ramMb":4096,"automaticMemory":false})"));
    }
    EXPECT_TRUE(reply.starts_with("error: Ошибка файлов установки: ")) << reply;
    EXPECT_EQ(in_memory(), kDefaultPreferences);
    // The old file survives the failed write byte for byte.
    EXPECT_EQ(read(preferences_file()), R"({"ramMb":8192,"automaticMemory":false})");
    EXPECT_FALSE(launcher_.state().operation_lock.held());
}

// ------------------------------------------------------- open_client_folder

TEST_F(GameCommands, OpenClientFolder) {
    const std::string call_main = R"({"serverId":"main","logs":)";
    // Bad identifiers, before any file access.
    for (const std::string& id : {std::string(65, 'a'), std::string("Main"), std::string(""),
                                  std::string("../main"), std::string("a/b"), std::string("a_b")}) {
        EXPECT_EQ(shown(launcher_.call("open_client_folder",
                                       R"({"serverId":")" + id + R"(","logs":false})")),
                  "error: Неверный идентификатор сервера")
            << id;
    }
    // 64 characters passes the identifier check and only fails because nothing is installed.
    EXPECT_EQ(shown(launcher_.call("open_client_folder", R"({"serverId":")" + std::string(64, '7') +
                                                             R"(","logs":false})")),
              "error: Сначала установи сборку");
    // Never prepared.
    for (const char* logs : {"true}", "false}"}) {
        EXPECT_EQ(shown(launcher_.call("open_client_folder", call_main + logs)),
                  "error: Сначала установи сборку");
    }
    EXPECT_TRUE(opener_->folders().empty());

    // Prepared, no logs yet.
    const fs::path instance = data() / "instances" / "main";
    // The instance folder exists from here, but logs does not yet.
    fs::create_directories(instance / "mods");
    // Asking for logs when the folder is missing gets its own text, and nothing is opened.
    EXPECT_EQ(shown(launcher_.call("open_client_folder", call_main + "true}")),
              "error: Папка логов появится после первого запуска");
    EXPECT_EQ(shown(launcher_.call("open_client_folder", call_main + "false}")), "null");
    // Exactly one open has happened, for the instance folder itself.
    EXPECT_EQ(opener_->folders(), std::vector<fs::path>{instance});

    // With logs, also while a game runs and another operation holds the lock.
    fs::create_directories(instance / "logs");
    launcher_.state().game_running->store(true);
    auto held = launcher_.state().operation_lock.try_acquire();
    ASSERT_TRUE(held);
    // Opening the logs ignores both the running game and the held operation lock.
    EXPECT_EQ(shown(launcher_.call("open_client_folder", call_main + "true}")), "null");
    EXPECT_EQ(opener_->folders().back(), instance / "logs");

    // The file manager's failure has one text.
    opener_->fail(true);
    // When the opener fails, the reply is one fixed text, not the OS error.
    EXPECT_EQ(shown(launcher_.call("open_client_folder", call_main + "true}")),
              "error: Не удалось открыть папку");
}

TEST_F(GameCommands, OpenClientFolderRefusesLinks) {
    const fs::path instances = data() / "instances";
    // elsewhere lies outside the data folder, so the links below point out of it.
    const fs::path elsewhere = launcher_.root() / "elsewhere";
    fs::create_directories(elsewhere / "logs");
    fs::create_directories(instances);

    // The instance folder is a link to a real folder.
    fs::create_directory_symlink(elsewhere, instances / "linked");
    auto reply =
        shown(launcher_.call("open_client_folder", R"({"serverId":"linked","logs":false})"));
    // An instance folder that is a link to a real folder is refused with a text about the
    // installation folder.
    EXPECT_TRUE(reply.starts_with("error: Папка установки")) << reply;

    // A link to nothing is a folder that is not there.
    fs::create_directory_symlink(launcher_.root() / "nothing", instances / "dangling");
    // A dangling link is treated like an instance that was never installed.
    EXPECT_EQ(
        shown(launcher_.call("open_client_folder", R"({"serverId":"dangling","logs":false})")),
        "error: Сначала установи сборку");

    // "logs" is a link.
    fs::create_directories(instances / "main");
    fs::create_directory_symlink(elsewhere / "logs", instances / "main" / "logs");
    // A logs folder that is a link gets the link text.
    EXPECT_EQ(shown(launcher_.call("open_client_folder", R"({"serverId":"main","logs":true})")),
              "error: Ссылка в управляемой папке: установка остановлена");
    // None of the link cases reached the opener.
    EXPECT_TRUE(opener_->folders().empty());
}

}  // namespace
}  // namespace zolvantia::app
