// Parse, serialize, parse again: the second serialization must equal the first.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "url/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto url = zolvantia::url::Url::parse(input);
    if (!url)
        return 0;
    auto again = zolvantia::url::Url::parse(url->href());
    if (!again || again->href() != url->href())
        std::abort();
    (void)url->origin().serialize();
    return 0;
}
