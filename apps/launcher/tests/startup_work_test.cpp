// The catalog document fetched at start-up: handed once, to the first load,
// only when it is there and fresh, and never after another load went first.
#include "launcher/startup_work.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zolvantia::app {
namespace {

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

}  // namespace
}  // namespace zolvantia::app
