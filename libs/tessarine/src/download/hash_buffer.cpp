#include "download/hash_buffer.hpp"

#include <sys/mman.h>

#include <mutex>
#include <vector>

namespace tessarine {

namespace {

struct IdleBuffers {
    std::mutex mutex;
    std::vector<void*> mapped;
};

// Lives as long as the process: thread-local holders hand their buffers back to it when
// their threads end, whatever the order of destruction at exit.
IdleBuffers& idle_buffers() {
    static IdleBuffers* idle = new IdleBuffers;
    return *idle;
}

// Touched page by page, a fresh buffer's faults would cost the first copy a thread
// checks more than its hashing.
void* map_buffer() {
    void* p = ::mmap(nullptr, kHashBuffer, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

struct Holder {
    Holder() {
        IdleBuffers& idle = idle_buffers();
        {
            std::lock_guard lock(idle.mutex);
            if (!idle.mapped.empty()) {
                mapped = idle.mapped.back();
                idle.mapped.pop_back();
            }
        }
        if (mapped == nullptr) {
            mapped = map_buffer();
        }
        if (mapped == nullptr) {
            owned.resize(kHashBuffer);
        }
    }
    ~Holder() {
        if (mapped != nullptr) {
            IdleBuffers& idle = idle_buffers();
            std::lock_guard lock(idle.mutex);
            idle.mapped.push_back(mapped);
        }
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    char* data() { return mapped != nullptr ? static_cast<char*>(mapped) : owned.data(); }

    void* mapped = nullptr;
    std::vector<char> owned;
};

}  // namespace

char* hash_buffer() {
    thread_local Holder holder;
    return holder.data();
}

void release_idle_hash_buffers() {
    std::vector<void*> mapped;
    {
        IdleBuffers& idle = idle_buffers();
        std::lock_guard lock(idle.mutex);
        mapped.swap(idle.mapped);
    }
    for (void* p : mapped) {
        ::munmap(p, kHashBuffer);
    }
}

}  // namespace tessarine
