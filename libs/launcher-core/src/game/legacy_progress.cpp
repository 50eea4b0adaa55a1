/*
 * Copies a world's old offline progress to the signed-in account. migrate_legacy_progress records
 * the first account to run it in an owner file that is written once, and only that account ever
 * gets copies. Each plain folder under saves that holds level.dat has its stats and advancements
 * files for the fixed offline player UUID copied under the account UUID. An existing destination
 * is never replaced. Each source must be a JSON object within a size limit, and copies go through
 * a synced temporary file and a hard link.
 */
#include "launcher-core/game/legacy_progress.hpp"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>

#include "json/document.hpp"
#include "json/record.hpp"
#include "launcher-core/install_state.hpp"
#include "launcher-core/instance_files.hpp"
#include "platform/file_io.hpp"
#include "platform/temporary_file.hpp"
#include "platform_errors.hpp"

namespace zolvantia::core {

// Written by write_legacy_owner and read by read_legacy_owner; any key besides schema and
// ownerUuid makes reading fail.
const json::Record<LegacyOwner>& json_record(json::tag<LegacyOwner>) {
    static const json::Record<LegacyOwner> record(
        "LegacyOwner",
        {
            json::field<&LegacyOwner::schema>("schema"),
            json::field<&LegacyOwner::owner_uuid>("ownerUuid"),
        },
        {.unknown_keys = json::UnknownKeys::Refuse, .array_form = true});
    return record;
}

namespace {

using platform::EntryKind;

// Wraps a platform error as the core I/O error for early returns.
std::unexpected<CoreError> fail(const platform::Error& error) {
    return std::unexpected(io_error(error));
}

// Whether the bytes are one JSON value and that value an object. Not JSON: Json.
Result<bool> is_json_object(std::string_view bytes) {
    // Reader failures come back through capture and become a Json CoreError below; valid JSON that
    // is not an object, such as an array, gives false.
    auto kind = json::capture([&] {
        json::Reader r(bytes);
        const json::Kind first = r.peek();
        r.skip();
        r.finish();
        return first;
    });
    if (!kind) {
        return std::unexpected(CoreError::json(kind.error().text()));
    }
    return *kind == json::Kind::Object;
}

// A real folder, not a link to one; an entry whose type the listing could
// not tell is looked at.
Result<bool> is_plain_folder(const platform::Dir& root, std::string_view path, EntryKind listed) {
    // A listed kind other than other is taken as is, and only directory counts as a folder.
    if (listed != EntryKind::other) {
        return listed == EntryKind::directory;
    }
    auto st = root.stat(path);
    if (!st) {
        // A link error from stat marks the entry as a link, which is skipped rather than failing
        // the migration.
        if (st.error().kind() == platform::ErrorKind::link) {
            return false;
        }
        return fail(st.error());
    }
    return st->kind == EntryKind::directory;
}

// Copies one progress file to the account's name: through a new temporary file
// and a hard link, so an existing destination is never replaced. Answers
// whether a file was copied.
Result<bool> copy_progress(const platform::Dir& world, std::string_view kind,
                           std::string_view old_text, std::string_view account_text) {
    const std::string source = std::string(kind) + "/" + std::string(old_text) + ".json";
    const std::string destination = std::string(kind) + "/" + std::string(account_text) + ".json";
    // Both names are checked before anything is read or written.
    for (const auto& path : {source, destination}) {
        if (auto checked = check_managed_path(world, path); !checked) {
            return std::unexpected(checked.error());
        }
    }
    auto source_exists = entry_exists(world, source);
    if (!source_exists) {
        return std::unexpected(source_exists.error());
    }
    auto destination_exists = entry_exists(world, destination);
    if (!destination_exists) {
        return std::unexpected(destination_exists.error());
    }
    // A missing source or an existing destination means nothing to copy, which gives false rather
    // than an error.
    if (!*source_exists || *destination_exists) {
        return false;
    }
    auto bytes = read_bounded_file(world, source);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    auto object = is_json_object(*bytes);
    if (!object) {
        return std::unexpected(object.error());
    }
    // Valid JSON that is not an object stops the whole migration with the damaged-progress text.
    if (!*object) {
        return invalid(kProgressDamagedText);
    }

    auto folder = world.open_dir(kind);
    if (!folder) {
        return fail(folder.error());
    }
    // "zolv-progress-<uuid>.tmp"; what a copy killed mid-way left here goes first.
    const platform::TemporaryNames names{"zolv-progress-", ".tmp"};
    // Its result is not looked at, so a failed sweep does not stop the copy.
    platform::remove_leftover_temporaries(folder->fd(), "", names);
    auto made = platform::create_temporary(folder->fd(), "", names);
    if (!made) {
        return fail(made.error());
    }
    // Held until it is gone again, so no sweep takes it in between.
    const std::string temporary = std::string(kind) + "/" + made->path;
    auto written = platform::write_all(made->fd, *bytes);
    if (written) {
        // The data is synced before linking, so the destination name only ever appears on fully
        // written data.
        written = platform::sync_fd(made->fd);
    }
    if (!written) {
        (void)world.unlink(temporary);
        return fail(written.error());
    }
    auto linked = world.hard_link(temporary, destination);
    // EEXIST means the destination appeared after the existence check; the existing file is kept,
    // and this counts as no copy.
    const bool raced = !linked && linked.error().kind() == platform::ErrorKind::system &&
                       linked.error().code() == EEXIST;
    if (!linked && !raced) {
        (void)world.unlink(temporary);
        return fail(linked.error());
    }
    // The temporary name is removed in every outcome that reaches here, while the linked
    // destination keeps the data.
    if (auto removed = world.unlink(temporary); !removed) {
        return fail(removed.error());
    }
    // Gives true only when this call's link created the destination.
    return !raced;
}

}  // namespace

// Builds a version 3 name-based UUID: MD5 of the fixed name, with the version nibble set to 3 and
// the variant bits set to 10.
UuidBytes offline_player_uuid() {
    static constexpr std::string_view kName = "OfflinePlayer:Player";
    UuidBytes out{};
    unsigned int size = 0;
    // The 16-byte MD5 digest fills the whole UUID, and the size written back is not needed.
    EVP_Digest(kName.data(), kName.size(), out.data(), &size, EVP_md5(), nullptr);
    out[6] = static_cast<std::uint8_t>((out[6] & 0x0f) | 0x30);
    out[8] = static_cast<std::uint8_t>((out[8] & 0x3f) | 0x80);
    return out;
}

Result<bool> entry_exists(const platform::Dir& root, std::string_view path) {
    // stat_following follows links, so a link to an existing target counts as present, and a
    // dangling one counts as absent when its error reports not found.
    auto st = root.stat_following(path);
    if (st) {
        return true;
    }
    if (st.error().not_found()) {
        return false;
    }
    return fail(st.error());
}

Result<std::string> read_bounded_file(const platform::Dir& root, std::string_view path) {
    if (auto checked = check_managed_path(root, path); !checked) {
        return std::unexpected(checked.error());
    }
    auto file = root.open_file(path, platform::OpenMode::read);
    if (!file) {
        return fail(file.error());
    }
    std::string out;
    // Reads in 64 KiB chunks; the limit is checked after each append, so up to one chunk past
    // kProgressFileLimit is held before refusing.
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file->get(), buffer, sizeof buffer);
        if (n < 0) {
            // An interrupted read is retried.
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(CoreError::io_os(errno));
        }
        // End of file returns what was read, which may be empty.
        if (n == 0) {
            return out;
        }
        out.append(buffer, static_cast<std::size_t>(n));
        if (out.size() > kProgressFileLimit) {
            return invalid(kProgressTooLargeText);
        }
    }
}

Result<LegacyOwner> read_legacy_owner(std::string_view bytes) {
    // JSON errors keep their reader text in a Json CoreError.
    auto read = json::read_document<LegacyOwner>(bytes);
    if (!read) {
        return std::unexpected(CoreError::json(read.error().text()));
    }
    return std::move(*read);
}

std::string write_legacy_owner(const LegacyOwner& owner) {
    return json::write_document(owner);
}

Result<std::uint32_t> migrate_legacy_progress(const std::filesystem::path& instance_folder,
                                              const Profile& profile) {
    const auto account = parse_uuid_text(profile.id);
    // A nil UUID is refused, so it can never become the recorded owner.
    if (!account || is_nil_uuid(*account)) {
        return invalid(kBadAccountIdText);
    }
    const std::string account_text = uuid_hyphenated(*account);

    auto root = open_instance_root(instance_folder);
    if (!root) {
        return std::unexpected(root.error());
    }
    // A folder, pipe or device in the record's place holds no owner: it is set
    // aside unopened, as the launcher does with every entry of its own.
    if (auto cleared =
            clear_wrong_kind(*root, kLegacyOwnerPath, platform::EntryKind::file, kQuarantinePath);
        !cleared) {
        return std::unexpected(cleared.error());
    }
    if (auto checked = check_managed_path(*root, kLegacyOwnerPath); !checked) {
        return std::unexpected(checked.error());
    }

    // The first account to come owns the old progress for good.
    auto recorded = entry_exists(*root, kLegacyOwnerPath);
    if (!recorded) {
        return std::unexpected(recorded.error());
    }
    if (!*recorded) {
        // The first account writes itself as owner with schema 1 and goes on to copy.
        const std::string record = write_legacy_owner({.schema = 1, .owner_uuid = account_text});
        if (auto written = atomic_write(*root, kLegacyOwnerPath, record); !written) {
            return std::unexpected(written.error());
        }
    } else {
        auto bytes = read_bounded_file(*root, kLegacyOwnerPath);
        if (!bytes) {
            return std::unexpected(bytes.error());
        }
        auto owner = read_legacy_owner(*bytes);
        if (!owner) {
            return std::unexpected(owner.error());
        }
        const auto owner_uuid = parse_uuid_text(owner->owner_uuid);
        // A record with another schema or a bad or nil UUID stops the migration instead of being
        // replaced.
        if (!owner_uuid || owner->schema != 1 || is_nil_uuid(*owner_uuid)) {
            return invalid(kBadOwnerText);
        }
        // When another account owns the record, nothing is copied and 0 is returned.
        if (*owner_uuid != *account) {
            return 0u;
        }
    }

    if (auto checked = check_managed_path(*root, "saves"); !checked) {
        return std::unexpected(checked.error());
    }
    auto saves = entry_exists(*root, "saves");
    if (!saves) {
        return std::unexpected(saves.error());
    }
    // With no saves entry there is nothing to copy.
    if (!*saves) {
        return 0u;
    }
    const std::string old_text = uuid_hyphenated(offline_player_uuid());
    // An account whose UUID equals the offline one would copy files onto themselves, so nothing is
    // done.
    if (old_text == account_text) {
        return 0u;
    }

    auto entries = root->list("saves");
    if (!entries) {
        return fail(entries.error());
    }
    std::uint32_t copied = 0;
    for (const auto& entry : *entries) {
        const std::string world_path = "saves/" + entry.name;
        // Entries that are not real folders, links included, are skipped.
        auto folder = is_plain_folder(*root, world_path, entry.kind);
        if (!folder) {
            return std::unexpected(folder.error());
        }
        if (!*folder) {
            continue;
        }
        if (auto checked = check_managed_path(*root, world_path); !checked) {
            return std::unexpected(checked.error());
        }
        // Opened below the instance handle: a link put in its place meanwhile
        // is refused, never followed.
        auto world = root->open_dir(world_path);
        if (!world) {
            // A link found at open time is skipped like one found by the listing.
            if (world.error().kind() == platform::ErrorKind::link) {
                continue;
            }
            return fail(world.error());
        }
        if (auto checked = check_managed_path(*world, "level.dat"); !checked) {
            return std::unexpected(checked.error());
        }
        auto level = entry_exists(*world, "level.dat");
        if (!level) {
            return std::unexpected(level.error());
        }
        if (!*level) {
            continue;
        }
        // Each world adds up to two copies; the first failure in any world ends the call with that
        // error, and copies already made are kept.
        for (std::string_view kind : {"stats", "advancements"}) {
            auto one = copy_progress(*world, kind, old_text, account_text);
            if (!one) {
                return std::unexpected(one.error());
            }
            copied += *one ? 1 : 0;
        }
    }
    // The number of files copied across all worlds, which is 0 when none needed copying.
    return copied;
}

}  // namespace zolvantia::core
