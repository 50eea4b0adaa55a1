#include "sync_bridge/runtime.hpp"

#include <stdexcept>
#include <utility>

#include "tessarine/sync_bridge.hpp"

namespace tessarine {

namespace {
thread_local bool driving = false;
}

Runtime::Runtime() : multi_(curl_multi_init()) {
    if (multi_ == nullptr) {
        throw std::runtime_error("the download runtime could not be created");
    }
}

Runtime::~Runtime() {
    for (auto& [easy, done] : active_) {
        curl_multi_remove_handle(multi_, easy);
        curl_easy_cleanup(easy);
    }
    curl_multi_cleanup(multi_);
}

void Runtime::start(CURL* easy, std::function<void(CURLcode)> done) {
    active_.emplace(easy, std::move(done));
    CURLMcode rc = curl_multi_add_handle(multi_, easy);
    if (rc != CURLM_OK) {
        // The loop cannot take it: report it as a failed transfer of the "other" kind.
        auto node = active_.extract(easy);
        post([fn = std::move(node.mapped())]() { fn(CURLE_FAILED_INIT); });
    }
}

void Runtime::post(std::function<void()> task) {
    posted_.push_back(std::move(task));
}

void Runtime::run() {
    while (true) {
        while (!posted_.empty()) {
            auto task = std::move(posted_.front());
            posted_.pop_front();
            task();
        }
        if (active_.empty()) {
            if (posted_.empty()) {
                return;
            }
            continue;
        }
        int running = 0;
        curl_multi_perform(multi_, &running);
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
            if (msg->msg != CURLMSG_DONE) {
                continue;
            }
            CURL* easy = msg->easy_handle;
            CURLcode result = msg->data.result;
            curl_multi_remove_handle(multi_, easy);
            auto node = active_.extract(easy);
            if (!node.empty()) {
                node.mapped()(result);
            }
        }
        if (posted_.empty() && !active_.empty()) {
            curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
        }
    }
}

void run_blocking(const std::function<void(Runtime&)>& start) {
    if (driving) {
        throw std::logic_error("run_blocking called from a thread that drives a runtime");
    }
    Runtime runtime;
    driving = true;
    struct Reset {
        ~Reset() { driving = false; }
    } reset;
    start(runtime);
    runtime.run();
}

}  // namespace tessarine
