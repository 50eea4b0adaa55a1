// The catalog document fetched at start-up: handed once, to the first load,
// while fresh, and never after another load went first.
#include "launcher/startup_work.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "testsupport/patience.hpp"

namespace zolvantia::app {
namespace {

using namespace std::chrono_literals;
using testsupport::patience;

std::string shown(const std::optional<EarlyCatalog::Fetched>& taken) {
    if (!taken) {
        return "nothing";
    }
    return *taken ? "document " + **taken : "error " + taken->error();
}

TEST(EarlyCatalog, HandsItsOutcomeToTheFirstLoadOnly) {
    struct Case {
        const char* name;
        void (*steps)(EarlyCatalog&);
        std::string first;
    };
    const Case cases[] = {
        {"never begun", [](EarlyCatalog&) {}, "nothing"},
        {"fetched",
         [](EarlyCatalog& early) {
             ASSERT_TRUE(early.begin());
             early.finish(std::string("{\"signed\":1}"));
         },
         "document {\"signed\":1}"},
        {"failed",
         [](EarlyCatalog& early) {
             ASSERT_TRUE(early.begin());
             early.finish(std::unexpected(std::string("Файловый сервис недоступен")));
         },
         "error Файловый сервис недоступен"},
        {"begun twice",
         [](EarlyCatalog& early) {
             ASSERT_TRUE(early.begin());
             EXPECT_FALSE(early.begin());
             early.finish(std::string("once"));
         },
         "document once"},
        {"another load went first",
         [](EarlyCatalog& early) {
             ASSERT_TRUE(early.begin());
             early.give_up();
             early.finish(std::string("late"));
         },
         "nothing"},
        {"given up before it began",
         [](EarlyCatalog& early) {
             early.give_up();
             EXPECT_FALSE(early.begin());
         },
         "nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EarlyCatalog early;
        c.steps(early);
        EXPECT_EQ(shown(early.take()), c.first);
        // Used up, whatever the first answer was.
        EXPECT_EQ(shown(early.take()), "nothing");
        EXPECT_FALSE(early.begin());
    }
}

TEST(EarlyCatalog, TheFirstLoadWaitsForAFetchUnderWay) {
    EarlyCatalog early;
    ASSERT_TRUE(early.begin());
    auto taken = std::async(std::launch::async, [&early] { return early.take(); });
    EXPECT_EQ(taken.wait_for(50ms), std::future_status::timeout);
    early.finish(std::string("{}"));
    ASSERT_EQ(taken.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(shown(taken.get()), "document {}");
}

TEST(EarlyCatalog, GivingUpReleasesALoadThatWaits) {
    EarlyCatalog early;
    ASSERT_TRUE(early.begin());
    auto taken = std::async(std::launch::async, [&early] { return early.take(); });
    early.give_up();
    ASSERT_EQ(taken.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(shown(taken.get()), "nothing");
}

TEST(EarlyCatalog, AnOutcomeTooOldIsNotHandedOut) {
    // No age is fresh enough: the load fetches anew.
    EarlyCatalog early(std::chrono::steady_clock::duration::min());
    ASSERT_TRUE(early.begin());
    early.finish(std::string("{}"));
    EXPECT_TRUE(early.wait_finished(patience));
    EXPECT_EQ(shown(early.take()), "nothing");
}

}  // namespace
}  // namespace zolvantia::app
