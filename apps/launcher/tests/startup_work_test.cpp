// The catalog document fetched at start-up: handed once, to the first load,
// only when it is there and fresh, and never after another load went first; the
// fetch runs on a thread of its own, which the first load or the launcher's end
// calls off.
#include "launcher/startup_work.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>

#include "testsupport/patience.hpp"

namespace zolvantia::app {
namespace {

using testsupport::patience;

std::string shown(const std::optional<std::string>& taken) {
    return taken ? "document " + *taken : "nothing";
}

TEST(EarlyCatalog, HandsItsDocumentToTheFirstLoadOnly) {
    struct Case {
        const char* name;
        void (*steps)(EarlyCatalog&);
        std::string first;
    };
    const Case cases[] = {
        // The fetch failed, or still runs: the load fetches itself.
        {"nothing fetched", [](EarlyCatalog&) {}, "nothing"},
        {"fetched", [](EarlyCatalog& early) { early.finish("{\"signed\":1}"); },
         "document {\"signed\":1}"},
        {"another load went first",
         [](EarlyCatalog& early) {
             early.give_up();
             early.finish("late");
         },
         "nothing"},
        {"another load went after the fetch",
         [](EarlyCatalog& early) {
             early.finish("early");
             early.give_up();
         },
         "nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EarlyCatalog early;
        c.steps(early);
        EXPECT_EQ(shown(early.take()), c.first);
        // Used up, whatever the first answer was: a fetch that ends after the
        // first load is not handed to the next.
        early.finish("after the first load");
        EXPECT_EQ(shown(early.take()), "nothing");
    }
}

TEST(EarlyCatalog, ADocumentTooOldIsNotHandedOut) {
    // No age is fresh enough: the load fetches anew.
    EarlyCatalog early(std::chrono::steady_clock::duration::min());
    early.finish("{}");
    EXPECT_EQ(shown(early.take()), "nothing");
}

// Waits, as a request on the network does, until the stop signal is raised;
// whether it was.
bool wait_for_stop(const platform::StopSignal& stop) {
    pollfd watched{stop.fd(), POLLIN, 0};
    const int ready =
        ::poll(&watched, 1, static_cast<int>(std::chrono::milliseconds(patience).count()));
    return ready == 1 && stop.raised();
}

TEST(EarlyCatalog, TheFetchRunsOnItsOwnThreadAndIsCalledOffWhenNoLongerWanted) {
    struct Case {
        const char* name;
        void (*ends)(EarlyCatalog&);
    };
    const Case cases[] = {
        {"the first load comes", [](EarlyCatalog& early) { EXPECT_FALSE(early.take()); }},
        {"another load goes first", [](EarlyCatalog& early) { early.give_up(); }},
        {"the launcher ends", [](EarlyCatalog& early) { early.stop(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::promise<std::thread::id> fetching;
        std::atomic<bool> stopped{false};
        EarlyCatalog early;
        early.start([&](std::shared_ptr<platform::StopSignal> stop) -> std::optional<std::string> {
            fetching.set_value(std::this_thread::get_id());
            stopped = wait_for_stop(*stop);
            // What a fetch called off still brings is not handed out.
            return "too late";
        });
        auto started = fetching.get_future();
        ASSERT_EQ(started.wait_for(patience), std::future_status::ready);
        EXPECT_NE(started.get(), std::this_thread::get_id());
        c.ends(early);
        EXPECT_TRUE(early.test_wait_ended(patience));
        EXPECT_TRUE(stopped);
        EXPECT_EQ(shown(early.take()), "nothing");
    }
}

TEST(EarlyCatalog, ADocumentBroughtBeforeTheFirstLoadIsHandedToIt) {
    EarlyCatalog early;
    early.start([](std::shared_ptr<platform::StopSignal>) -> std::optional<std::string> {
        return "signed";
    });
    ASSERT_TRUE(early.test_wait_ended(patience));
    EXPECT_EQ(shown(early.take()), "document signed");
    // A failed fetch brings nothing.
    EarlyCatalog failed;
    failed.start([](std::shared_ptr<platform::StopSignal>) -> std::optional<std::string> {
        return std::nullopt;
    });
    ASSERT_TRUE(failed.test_wait_ended(patience));
    EXPECT_EQ(shown(failed.take()), "nothing");
}

}  // namespace
}  // namespace zolvantia::app
