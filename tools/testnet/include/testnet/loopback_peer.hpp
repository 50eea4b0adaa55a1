#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "testsupport/patience.hpp"

namespace zolvantia::testnet {

// What a plain TCP peer on 127.0.0.1 saw.
struct PeerReply {
    bool connected = false;
    std::string bytes;  // everything the listener sent until it closed
};

// Connects to 127.0.0.1:`port`, sends `pieces` with `pause` between them, then reads
// until the other side closes (or `patience` passes without it).
PeerReply raw_http(int port, const std::vector<std::string>& pieces,
                   std::chrono::milliseconds pause = std::chrono::milliseconds(0),
                   std::chrono::milliseconds patience = testsupport::patience);

// Reads from a connected socket until the other side closes (or `patience`
// passes without it); everything it sent.
std::string read_until_closed(int fd, std::chrono::milliseconds patience = testsupport::patience);

// The status and body of an HTTP answer, 0 when there is none.
struct BrowserReply {
    int status = 0;
    std::string body;
};

// A GET of an "http://127.0.0.1:PORT/path?query" address as a browser sends it.
BrowserReply browser_get(std::string_view address);

// The port of an "http://127.0.0.1:PORT/..." address, or -1.
int loopback_port(std::string_view address);

}  // namespace zolvantia::testnet
