// Parse, serialize, parse again: the second serialization must equal the
// first. A first line that parses as a URL also serves as the base for the
// rest, so relative resolution gets the same check.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "url/url.hpp"

namespace {

void check_round_trip(const zolvantia::url::Url& url) {
    auto again = zolvantia::url::Url::parse(url.href());
    if (!again || again->href() != url.href())
        std::abort();
    if (url.origin().serialize() != again->origin().serialize())
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using zolvantia::url::Url;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (auto url = Url::parse(input))
        check_round_trip(*url);

    const auto newline = input.find('\n');
    if (newline == std::string_view::npos)
        return 0;
    if (auto base = Url::parse(input.substr(0, newline))) {
        if (auto joined = base->join(input.substr(newline + 1)))
            check_round_trip(*joined);
    }
    return 0;
}
