/*
 * Reads the SHA-1 and stat stamp of files ahead of the install's own checks, so a check can take
 * the answer instead of hashing again. expect registers files in order under a key of their normal
 * path. Worker threads call read_next until it returns false, and known answers a check, reading
 * the file itself if no thread has claimed it and waiting if one is reading it. Each entry moves
 * from waiting to reading to read or unusable under one mutex, and an answer is given only while
 * lstat still shows the stamp that was read. files_to_check lists the files an install of the
 * version would check.
 */
#include "tessarine/install/base/read_ahead.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <unordered_set>

#include "file_sha1.hpp"
#include "platform/file_io.hpp"
#include "tessarine/asset_index.hpp"
#include "tessarine/install/base/assets.hpp"
#include "tessarine/install/base/file_check.hpp"
#include "tessarine/install/base/hierarchy.hpp"
#include "tessarine/install/base/jvm.hpp"
#include "tessarine/install/base/libraries.hpp"
#include "tessarine/install/handler.hpp"
#include "tessarine/install/vendor_hosts.hpp"
#include "tessarine/jvm_manifest.hpp"
#include "tessarine/jvm_meta_manifest.hpp"
#include "tessarine/platform.hpp"

namespace tessarine {

namespace {

using zolvantia::platform::FileStamp;

// Seconds and nanoseconds as one count: 2 s and 5 ns give 2000000005.
std::int64_t nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// Device, inode, size, mtime and ctime together, so a file replaced or rewritten in place gets
// another stamp.
FileStamp stamp_of(const struct stat& st) {
    return FileStamp{st.st_dev, st.st_ino, static_cast<std::uint64_t>(st.st_size),
                     nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

// Looked at as the checks look at it: a link in the file's place is not the file.
bool stamp_is(const std::filesystem::path& file, const FileStamp& stamp) {
    struct stat now {};
    return ::lstat(file.c_str(), &now) == 0 && S_ISREG(now.st_mode) && stamp_of(now) == stamp;
}

}  // namespace

// settled_ goes to each read's SettledRule, which decides whether a read stamp counts as settled.
ReadAhead::ReadAhead(std::chrono::nanoseconds settled) : settled_(settled) {}

ReadAhead::~ReadAhead() = default;

namespace {

// Whether `path` is its own lexically normal form: no empty, "." or ".." component
// and no trailing separator. Most paths asked about are, and normalizing takes the
// path apart into a list of components.
bool is_normal(std::string_view path) {
    // "/a/b" and "a" are normal; "", "a/", "a//b", "a/./b" and "/" are not. The loop runs once
    // past the last '/' so the final part is tested too.
    if (path.empty() || path.back() == '/') {
        return false;
    }
    std::size_t from = path.front() == '/' ? 1 : 0;
    while (from <= path.size()) {
        std::size_t end = path.find('/', from);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view part = path.substr(from, end - from);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        from = end + 1;
    }
    return true;
}

}  // namespace

// Normal paths are used as they are; others are normalized, so "a/./b" and "a/b" share an entry.
// Relative and absolute forms of one file remain different keys.
std::string ReadAhead::key(const std::filesystem::path& file) {
    if (is_normal(file.native())) {
        return file.native();
    }
    return file.lexically_normal().native();
}

void ReadAhead::expect(const std::vector<std::filesystem::path>& files) {
    // The keys are made before the lock: the threads reading meanwhile need it for
    // every file.
    std::vector<std::string> keys;
    keys.reserve(files.size());
    for (const auto& file : files) {
        keys.push_back(key(file));
    }
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < files.size(); ++i) {
        // A key already present keeps its first entry and path. Entries live behind unique_ptr, so
        // the pointers in order_ stay valid while the map grows.
        auto [at, added] = entries_.try_emplace(std::move(keys[i]));
        if (added) {
            at->second = std::make_unique<Entry>();
            at->second->path = files[i].native();
            order_.push_back(at->second.get());
        }
    }
}

bool ReadAhead::read_next() {
    Entry* entry = nullptr;
    {
        std::lock_guard lock(mutex_);
        // next_ only moves forward, and entries that known already claimed are passed over; false
        // comes once order_ is used up, though a later expect can add more.
        while (next_ < order_.size() && entry == nullptr) {
            Entry* candidate = order_[next_++];
            if (candidate->state == State::waiting) {
                candidate->state = State::reading;
                entry = candidate;
            }
        }
    }
    if (entry == nullptr) {
        return false;
    }
    read(*entry);
    return true;
}

void ReadAhead::read(Entry& entry) {
    const zolvantia::platform::SettledRule rule(settled_);
    // state stays unusable unless every test passes: opened as a regular file, hashed, unchanged
    // by fstat after hashing, as many bytes hashed as the stamp's size, and settled by the rule.
    State state = State::unusable;
    FileStamp stamp;
    Sha1 sha1{};
    std::uint64_t bytes = 0;
    // Anything but a regular file is not opened and simply not known: the install's own
    // check of it decides what becomes of it.
    auto opened = zolvantia::platform::open_regular_file(entry.path);
    if (opened && base_detail::sha1_of(opened->fd.get(), sha1, bytes) == 0) {
        struct stat after {};
        stamp = FileStamp::of(opened->stat);
        const bool unchanged = ::fstat(opened->fd.get(), &after) == 0 && stamp_of(after) == stamp;
        if (unchanged && bytes == stamp.size && rule.settled(stamp)) {
            state = State::read;
        }
    }
    {
        // The counters include unusable reads; waiters are woken only when some known call is
        // waiting on this entry.
        std::lock_guard lock(mutex_);
        entry.state = state;
        entry.stamp = stamp;
        entry.sha1 = sha1;
        ++files_read_;
        bytes_read_ += bytes;
        if (entry.waiters > 0) {
            entry.done.notify_all();
        }
    }
}

std::optional<ReadAhead::Known> ReadAhead::known(const std::filesystem::path& file) {
    FileStamp stamp;
    Sha1 sha1{};
    std::string path;
    const std::string wanted = key(file);
    {
        // Every call counts in asked_; answered_ counts only the answers given.
        std::unique_lock lock(mutex_);
        ++asked_;
        auto found = entries_.find(wanted);
        if (found == entries_.end()) {
            return std::nullopt;
        }
        Entry& entry = *found->second;
        // No thread has claimed it yet, so this one reads it, without the lock so other entries
        // can proceed meanwhile.
        if (entry.state == State::waiting) {
            entry.state = State::reading;
            lock.unlock();
            read(entry);
            lock.lock();
        }
        ++entry.waiters;
        // Waits while another thread reads it; an unusable result leaves the install to check the
        // file itself.
        entry.done.wait(lock, [&] { return entry.state != State::reading; });
        --entry.waiters;
        if (entry.state != State::read) {
            return std::nullopt;
        }
        stamp = entry.stamp;
        sha1 = entry.sha1;
        path = entry.path;
    }
    // The entry as it is now must be the one that was read.
    if (!stamp_is(path, stamp)) {
        return std::nullopt;
    }
    {
        std::lock_guard lock(mutex_);
        ++answered_;
    }
    return Known{stamp.size, sha1, stamp};
}

std::size_t ReadAhead::files_read() const {
    std::lock_guard lock(mutex_);
    return files_read_;
}

std::uint64_t ReadAhead::bytes_read() const {
    std::lock_guard lock(mutex_);
    return bytes_read_;
}

std::size_t ReadAhead::asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
}

std::size_t ReadAhead::answered() const {
    std::lock_guard lock(mutex_);
    return answered_;
}

std::vector<std::filesystem::path> files_to_check(const BaseInstaller& installer) {
    std::vector<std::filesystem::path> out;
    NoopBaseHandler quiet;
    // Only a look: what stands in a document's place is the install's to set aside.
    BaseInstaller looking = installer;
    looking.quarantine_dir.reset();
    auto hierarchy = load_hierarchy(looking, quiet);
    // A hierarchy that fails to load or is empty gives an empty list, so nothing is read ahead.
    if (!hierarchy || hierarchy->empty()) {
        return out;
    }
    // The documents a version inherits from are checked against the vendor's list.
    for (std::size_t i = 1; i < hierarchy->size(); ++i) {
        const LoadedVersion& version = (*hierarchy)[i];
        out.push_back(version.dir / (version.id + ".json"));
    }
    const LoadedVersion& leaf = hierarchy->front();
    out.push_back(leaf.dir / (leaf.id + ".jar"));
    // Only libraries with a download are listed, chosen with default features; an unsafe path is
    // just left out here.
    for (const LoadedLibrary& library : select_libraries(installer, *hierarchy, FeatureSet{})) {
        if (!library.download) {
            continue;
        }
        if (library.path) {
            if (is_safe_relative_path(*library.path)) {
                out.push_back(installer.libraries_dir / *library.path);
            }
        } else {
            out.push_back(installer.libraries_dir / gav_file_path(library.gav));
        }
    }
    for (const LoadedVersion& version : *hierarchy) {
        // Only the first version, leaf first, with a client logging entry counts, even when its
        // file id is unsafe.
        auto logging = version.metadata.logging.find("client");
        if (logging != version.metadata.logging.end()) {
            if (is_safe_file_name(logging->second.file.id)) {
                out.push_back(installer.assets_dir / "log_configs" / logging->second.file.id);
            }
            break;
        }
    }
    // Likewise only the first version naming an asset index counts; its objects are listed once
    // per hash, and only when the index file can already be read.
    for (const LoadedVersion& version : *hierarchy) {
        std::optional<std::string> id;
        if (version.metadata.asset_index) {
            id = version.metadata.asset_index->id;
        } else if (version.metadata.assets) {
            id = *version.metadata.assets;
        }
        if (!id) {
            continue;
        }
        if (is_safe_file_name(*id)) {
            const auto index_file = installer.assets_dir / "indexes" / (*id + ".json");
            out.push_back(index_file);
            if (auto index = read_asset_index_file(index_file)) {
                const auto objects = installer.assets_dir / "objects";
                std::unordered_set<std::string> seen;
                for (const auto& [name, object] : index->objects) {
                    std::string hex = sha1_hex(object.hash);
                    if (seen.insert(hex).second) {
                        out.emplace_back(asset_object_text(objects, hex));
                    }
                }
            }
        }
        break;
    }
    // Adds the JVM manifest named by the required component and the regular files it lists under
    // the component's folder.
    const auto java = required_jvm(*hierarchy);
    if (java.component && is_safe_file_name(*java.component)) {
        const auto manifest_file = installer.jvm_dir / (*java.component + ".json");
        out.push_back(manifest_file);
        if (auto manifest = read_jvm_manifest(manifest_file)) {
            const auto root = installer.jvm_dir / *java.component;
            for (const auto& [relative, entry] : manifest->files) {
                if (std::holds_alternative<JvmManifestFile::File>(entry.entry) &&
                    is_safe_relative_path(relative)) {
                    out.push_back(root / relative);
                }
            }
        }
    }
    return out;
}

}  // namespace tessarine
