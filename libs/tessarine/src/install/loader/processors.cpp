/*
 * Runs a loader installer's processors for the client side. build_data_map turns the installer's
 * data table into a DataMap, extracting named entries from the installer jar under the work
 * directory. run_processors then walks the processors in list order and expands each one's
 * arguments against that map with expand_processor_arg. Each processor's jar and class path must
 * already be in run.libraries, and its main class is read from the jar's manifest by
 * read_main_class. The handler is offered each expanded argument list first; only on NotHandled is
 * the JVM started through run_child, and when run.check_outputs is set, declared outputs are then
 * checked against their SHA-1.
 */
#include "tessarine/install/loader/processors.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>

#include "installer_archive.hpp"
#include "json/utf8.hpp"
#include "platform/captured_process.hpp"
#include "platform/file_io.hpp"
#include "platform/unique_fd.hpp"
#include "tessarine/codec.hpp"
#include "tessarine/install/base/file_check.hpp"

namespace tessarine {

namespace {

using zolvantia::platform::UniqueFd;

using loader_detail::ArchivePtr;
using loader_detail::from_base;
using loader_detail::open_entry;

// Matched case-sensitively at the very start of a line, its trailing space included; main_class_of
// cuts exactly this many bytes off the front.
constexpr std::string_view kMainClassKey = "Main-Class: ";

// The longest "Main-Class: " line read: far past the longest class name the JVM takes
// (65,535 bytes), and a bound on what a manifest of one endless line can cost.
constexpr std::size_t kLongestMainClassLine = 1024 * 1024;

// The line without its trailing Unicode white space (the line is well-formed UTF-8).
std::string_view trim_end_white_space(std::string_view line) {
    // The multi-byte sequences removed from the end one at a time; a line may end in any mix of
    // them and ASCII white space, and the outer loop repeats until no rule matches.
    static constexpr std::string_view kWide[] = {"\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80",
                                                 "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf",
                                                 "\xe2\x81\x9f", "\xe3\x80\x80"};
    for (;;) {
        // ASCII space plus the control range from tab to carriage return, so the CR of a CRLF line
        // ending is removed here.
        if (!line.empty() && (line.back() == ' ' || (line.back() >= '\t' && line.back() <= '\r'))) {
            line.remove_suffix(1);
            continue;
        }
        // U+2000 to U+200A.
        if (line.size() >= 3 && line.substr(line.size() - 3, 2) == "\xe2\x80" &&
            static_cast<unsigned char>(line.back()) >= 0x80 &&
            static_cast<unsigned char>(line.back()) <= 0x8a) {
            line.remove_suffix(3);
            continue;
        }
        // Set when one listed sequence was removed, so the loop looks again at the new end.
        bool trimmed = false;
        for (std::string_view wide : kWide) {
            if (line.ends_with(wide)) {
                line.remove_suffix(wide.size());
                trimmed = true;
                break;
            }
        }
        // Nothing more matched at the end: the line is returned as it stands, possibly empty.
        if (!trimmed) {
            return line;
        }
    }
}

// The main class of a "Main-Class: " line; none when nothing but white space follows
// the key.
std::optional<std::string> main_class_of(std::string_view line) {
    // Example: "Main-Class: net.a.Main\r\n" trims to "Main-Class: net.a.Main" and yields
    // "net.a.Main".
    line = trim_end_white_space(line);
    // Trimming also takes the key's own trailing space, so "Main-Class:   " shrinks to 11 bytes
    // and yields none; any class name leaves more than 12.
    if (line.size() <= kMainClassKey.size()) {
        return std::nullopt;
    }
    return std::string(line.substr(kMainClassKey.size()));
}

// The last bytes of a child's output stream.
constexpr std::size_t kOutputTail = 64 * 1024;

// Keeps the last kOutputTail bytes at most, starting on a character: a cut inside a
// character would turn a text into bytes that are not one, and the error would show
// the stream as a list of byte values.
void keep_tail(std::string& text) {
    // Texts at or under the limit are kept whole.
    if (text.size() <= kOutputTail) {
        return;
    }
    // Example: a 70,000-byte text gives cut 4,464; if the bytes at 4,464 and 4,465 are
    // continuation bytes the cut moves to 4,466, so the kept tail can be up to three bytes short
    // of the limit.
    std::size_t cut = text.size() - kOutputTail;
    // A character is at most four bytes: at most three continuation bytes to pass.
    for (int i = 0;
         i < 3 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80;
         ++i) {
        ++cut;
    }
    text.erase(0, cut);
}

// What run_child reports: how the child ended and the kept tails of its standard output and
// standard error.
struct ChildResult {
    zolvantia::platform::ChildEnd end;
    std::string out;
    std::string err;
};

// Runs the child with empty input, both output streams read while it runs (so a chatty
// child never blocks on a full pipe), and kills it (its whole group) at the limit or
// when `stop` is raised, however it stands with its streams.
std::expected<ChildResult, zolvantia::platform::Error> run_child(
    const std::filesystem::path& program, const std::vector<std::string>& arguments,
    std::chrono::milliseconds limit, zolvantia::platform::StopSignal* stop) {
    namespace fsys = zolvantia::platform;
    // Holds the StopSignal waiting object for the whole run whenever a signal is given.
    std::optional<fsys::StopSignal::Waiting> waiting;
    if (stop != nullptr) {
        waiting.emplace(*stop);
        // An already raised signal starts no child: the result reads as stopped with code 0 and
        // empty streams.
        if (stop->raised()) {
            return ChildResult{
                .end = {.how = fsys::ChildEnd::How::stopped, .code = 0}, .out = {}, .err = {}};
        }
    }
    // The deadline is fixed before spawning, so the time taken to start the child counts against
    // the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto child =
        fsys::spawn_capturing(program, {.arguments = arguments}, {.output = true, .error = true});
    if (!child) {
        return std::unexpected(child.error());
    }
    // Each capture keeps only the last kOutputTail bytes while reading; keep_tail then moves the
    // start onto a character.
    fsys::StreamCapture out{.text = {}, .keep = kOutputTail, .tail = true};
    fsys::StreamCapture err{.text = {}, .keep = kOutputTail, .tail = true};
    auto end = fsys::wait_capturing(*child, &out, &err, {.stop = stop, .deadline = deadline});
    // A failure of the wait itself is an error here, apart from a child that ended badly, which is
    // reported through end.
    if (!end) {
        return std::unexpected(end.error());
    }
    keep_tail(out.text);
    keep_tail(err.text);
    return ChildResult{.end = *end, .out = std::move(out.text), .err = std::move(err.text)};
}

// Paths are shown in their native string form, both in arguments and in the class path.
std::string display(const std::filesystem::path& path) {
    return path.string();
}

}  // namespace

// A whole argument in square brackets is a library coordinate turned into its path under
// libraries_dir; any other argument has its quotes and braces interpreted. None means an
// unparsable coordinate, a lone trailing backslash or an unknown key, and run_processors then
// passes the argument on unchanged.
std::optional<std::string> expand_processor_arg(std::string_view argument,
                                                const std::filesystem::path& libraries_dir,
                                                const DataMap& data) {
    // Example: "[net.x:y:1.0]" becomes libraries_dir joined with gav_file_path of that coordinate;
    // brackets anywhere but at both ends are plain text.
    if (argument.size() >= 2 && argument.front() == '[' && argument.back() == ']') {
        auto gav = parse_gav(argument.substr(1, argument.size() - 2));
        if (!gav) {
            return std::nullopt;
        }
        return display(libraries_dir / gav_file_path(*gav));
    }
    // Plain copies bytes to output; Quoted and Key gather bytes in pending until the closing quote
    // or brace.
    enum class Mode { Plain, Quoted, Key } mode = Mode::Plain;
    std::string output;
    std::string pending;
    // Bytes are scanned whole: every special character is ASCII, so a multi-byte
    // character passes through unchanged.
    for (std::size_t i = 0; i < argument.size(); ++i) {
        char c = argument[i];
        bool escaped = false;
        // A backslash makes the next byte literal in every mode, so "\{" yields a brace and "\'" a
        // quote.
        if (c == '\\') {
            if (i + 1 >= argument.size()) {
                return std::nullopt;
            }
            c = argument[++i];
            escaped = true;
        }
        switch (mode) {
            case Mode::Plain:
                if (!escaped && c == '\'') {
                    mode = Mode::Quoted;
                } else if (!escaped && c == '{') {
                    mode = Mode::Key;
                } else {
                    output += c;
                }
                break;
            case Mode::Quoted:
                // Inside quotes only an unescaped quote ends the run, so braces are copied as
                // text: "'{A}'" yields "{A}".
                if (!escaped && c == '\'') {
                    output += pending;
                    pending.clear();
                    mode = Mode::Plain;
                } else {
                    pending += c;
                }
                break;
            case Mode::Key:
                // Example: with LIBRARY_DIR mapped to the file /lib, "{LIBRARY_DIR}/x" yields
                // "/lib/x".
                if (!escaped && c == '}') {
                    auto it = data.find(pending);
                    if (it == data.end()) {
                        return std::nullopt;
                    }
                    // Coordinates become library paths, literals their text, and any other value
                    // (a file) its path.
                    std::visit(
                        [&](const auto& v) {
                            using T = std::decay_t<decltype(v)>;
                            if constexpr (std::is_same_v<T, DataValue::Coordinate>) {
                                output += display(libraries_dir / gav_file_path(v.gav));
                            } else if constexpr (std::is_same_v<T, DataValue::Literal>) {
                                output += v.text;
                            } else {
                                output += display(v.path);
                            }
                        },
                        it->second.value);
                    pending.clear();
                    mode = Mode::Plain;
                } else {
                    pending += c;
                }
                break;
        }
    }
    return output;
}

// Finds the main class in the jar's manifest. A missing manifest, unreadable data, malformed text,
// an over-long line or no key line all give an empty optional; only a failure to open or scan the
// archive is an error.
std::expected<std::optional<std::string>, ForgeError> read_main_class(
    const std::filesystem::path& jar) {
    auto entry = open_entry(jar, "META-INF/MANIFEST.MF");
    if (!entry) {
        // Empty text from open_entry means the archive was read to its end without finding this
        // entry.
        if (entry.error().empty()) {
            return std::optional<std::string>();
        }
        return std::unexpected(from_base(
            BaseError::internal(std::make_shared<ArchiveError>(entry.error()), path_text(jar))));
    }
    // Read a buffer at a time, line by line, up to the first "Main-Class: " line: only
    // that line is kept whole; of any other line, only enough to tell it is not the one.
    // Every line up to it must be well-formed text.
    std::string line;
    // True once the current line is known not to start with the key; its further bytes are
    // dropped.
    bool other_line = false;
    // Checks UTF-8 across pieces, so a character split between two buffers is still accepted.
    zolvantia::json::Utf8Stream text;
    char buffer[8192];
    for (;;) {
        const la_ssize_t n = archive_read_data(entry->get(), buffer, sizeof buffer);
        // A retry from the archive reads again into the same buffer.
        if (n == ARCHIVE_RETRY) {
            continue;
        }
        if (n < 0) {
            return std::optional<std::string>();
        }
        if (n == 0) {
            break;
        }
        std::string_view rest(buffer, static_cast<std::size_t>(n));
        while (!rest.empty()) {
            const std::size_t newline = rest.find('\n');
            // Each piece runs through the line feed, or to the end of the buffer when the line
            // goes on.
            const std::size_t take = newline == std::string_view::npos ? rest.size() : newline + 1;
            const std::string_view piece = rest.substr(0, take);
            rest.remove_prefix(take);
            if (!text.feed(piece)) {
                return std::optional<std::string>();
            }
            if (!other_line) {
                line.append(piece);
                // Once 12 bytes are held, a line not starting with the key is marked other;
                // shorter lines wait, since their first bytes might still grow into the key.
                if (line.size() >= kMainClassKey.size() && !line.starts_with(kMainClassKey)) {
                    other_line = true;
                    line.clear();
                } else if (line.size() > kLongestMainClassLine) {
                    return std::optional<std::string>();
                }
            }
            if (newline == std::string_view::npos) {
                break;  // the line goes on in the next buffer
            }
            // A line feed must end on a character boundary; otherwise the text is malformed.
            if (!text.complete()) {
                return std::optional<std::string>();
            }
            // The first matching line ends the read; later lines are never looked at.
            if (!other_line && line.starts_with(kMainClassKey)) {
                return main_class_of(line);
            }
            line.clear();
            other_line = false;
        }
    }
    // The last line may end without a line feed.
    if (!text.complete() || other_line || !line.starts_with(kMainClassKey)) {
        // Also reached when the manifest ends right after a line feed, since line is then empty.
        return std::optional<std::string>();
    }
    return main_class_of(line);
}

// Accepts a path only when it does not start with a slash and no slash-separated component is
// exactly "..". Example: "a/../b" fails, while "a/..b" and "a//b" pass. An empty path gives an
// empty path.
std::expected<std::filesystem::path, BaseError> check_relative_path(std::string_view path) {
    if (path.empty()) {
        return std::filesystem::path();
    }
    bool ok = path.front() != '/';
    std::size_t start = 0;
    // The bound includes size(), so a path ending in a slash still checks its empty last
    // component.
    while (ok && start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        if (path.substr(start, end - start) == "..") {
            ok = false;
        }
        start = end + 1;
    }
    if (!ok) {
        return std::unexpected(
            BaseError::custom("InvalidInput", "path is not relative or contains unsafe components",
                              std::string(path)));
    }
    return std::filesystem::path(path);
}

// Copies one installer jar entry to destination, creating the parent directories first and writing
// the bytes as they are decompressed.
std::expected<void, ForgeError> extract_installer_entry(const std::filesystem::path& installer,
                                                        std::string_view entry_name,
                                                        const std::filesystem::path& destination) {
    auto entry = open_entry(installer, entry_name);
    // Any failure to open the jar or find the entry is reported as the entry not being found.
    if (!entry) {
        return std::unexpected(
            ForgeError{ForgeError::InstallerFileNotFound{std::string(entry_name)}});
    }
    if (auto made = create_dirs(destination.parent_path()); !made) {
        return std::unexpected(from_base(std::move(made.error())));
    }
    // Written only over a regular file: a pipe in its place is never opened.
    auto out = zolvantia::platform::create_regular_file(destination);
    if (!out) {
        return std::unexpected(
            from_base(BaseError::io(out.error().code(), path_text(destination))));
    }
    // Labels read and write errors with both the entry and the jar.
    const std::string origin =
        "extract: " + std::string(entry_name) + ", from: " + path_text(installer);
    char buffer[8192];
    for (;;) {
        const la_ssize_t n = archive_read_data(entry->get(), buffer, sizeof buffer);
        if (n < 0) {
            const char* why = archive_error_string(entry->get());
            return std::unexpected(from_base(BaseError::internal(
                std::make_shared<ArchiveError>(why ? why : "cannot read entry"), origin)));
        }
        if (n == 0) {
            break;
        }
        // Writes may be partial; the loop resumes at the first unwritten byte and retries on
        // EINTR.
        for (la_ssize_t done = 0; done < n;) {
            const ssize_t w =
                ::write(out->get(), buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return std::unexpected(from_base(BaseError::io(errno, origin)));
            }
            done += w;
        }
    }
    return {};
}

std::expected<void, ForgeError> extract_installer_library(
    const std::filesystem::path& installer, const Gav& gav,
    const std::filesystem::path& destination) {
    // Library files sit in the installer under "maven/" followed by the coordinate's repository
    // path.
    return extract_installer_entry(installer, "maven/" + gav_url_path(gav), destination);
}

// Each client value picks its kind by form: "[coord]" is a library coordinate, "'text'" a literal,
// and anything else names an installer entry, which is extracted under work_dir and mapped to that
// file. The fixed keys added after the loop override data keys of the same names.
std::expected<DataMap, ForgeError> build_data_map(
    const std::unordered_map<std::string, InstallDataEntry>& data,
    const std::filesystem::path& work_dir, const std::filesystem::path& installer,
    const std::filesystem::path& game_jar, const std::string& game_version,
    const std::filesystem::path& libraries_dir) {
    DataMap map;
    for (const auto& [key, entry] : data) {
        std::string_view text = entry.client;
        if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
            // An unparsable coordinate leaves the key out of the map, so arguments naming it
            // expand to none.
            if (auto gav = parse_gav(text.substr(1, text.size() - 2))) {
                map.insert_or_assign(key, DataValue{DataValue::Coordinate{std::move(*gav)}});
            }
            continue;
        }
        if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') {
            map.insert_or_assign(
                key, DataValue{DataValue::Literal{std::string(text.substr(1, text.size() - 2))}});
            continue;
        }
        // One leading slash is dropped so an installer-rooted entry name becomes relative; a
        // second one is then refused by check_relative_path.
        if (!text.empty() && text.front() == '/') {
            text.remove_prefix(1);
        }
        auto relative = check_relative_path(text);
        if (!relative) {
            return std::unexpected(from_base(std::move(relative.error())));
        }
        std::filesystem::path destination = work_dir / *relative;
        // The entry is looked up by the stripped name; the first failing extraction, in the map's
        // iteration order, ends the build.
        if (auto done = extract_installer_entry(installer, text, destination); !done) {
            return std::unexpected(std::move(done.error()));
        }
        map.insert_or_assign(key, DataValue{DataValue::File{std::move(destination)}});
    }
    map.insert_or_assign("SIDE", DataValue{DataValue::Literal{"client"}});
    map.insert_or_assign("MINECRAFT_JAR", DataValue{DataValue::File{game_jar}});
    map.insert_or_assign("MINECRAFT_VERSION", DataValue{DataValue::Literal{game_version}});
    map.insert_or_assign("INSTALLER", DataValue{DataValue::File{installer}});
    map.insert_or_assign("LIBRARY_DIR", DataValue{DataValue::File{libraries_dir}});
    return map;
}

// Processors run strictly in list order and the first failure stops the walk, so later processors
// can rely on earlier outputs.
std::expected<void, ForgeError> run_processors(const std::vector<InstallProcessor>& processors,
                                               const ProcessorRun& run, ForgeHandler& handler) {
    for (const InstallProcessor& processor : processors) {
        // A processor without sides always runs; one with sides runs only when Client is among
        // them.
        if (processor.sides && std::find(processor.sides->begin(), processor.sides->end(),
                                         InstallSide::Client) == processor.sides->end()) {
            continue;
        }
        // Jars and class-path entries are looked up by coordinate text in run.libraries, which
        // must already hold every processor's files.
        auto jar = run.libraries.find(std::string(processor.jar.text()));
        if (jar == run.libraries.end()) {
            return std::unexpected(
                ForgeError{ForgeError::InstallerProcessorNotFound{processor.jar}});
        }
        auto main_class = read_main_class(jar->second);
        if (!main_class) {
            return std::unexpected(std::move(main_class.error()));
        }
        if (!*main_class) {
            return std::unexpected(
                ForgeError{ForgeError::InstallerProcessorMainClassNotFound{processor.jar}});
        }
        // The platform's class-path separator.
        std::string class_path = display(jar->second);
        for (const Gav& dependency : processor.classpath) {
            auto file = run.libraries.find(std::string(dependency.text()));
            if (file == run.libraries.end()) {
                return std::unexpected(ForgeError{
                    ForgeError::InstallerProcessDependencyNotFound{processor.jar, dependency}});
            }
            // Example: jar /l/a.jar with dependencies /l/b.jar and /l/c.jar gives
            // "/l/a.jar:/l/b.jar:/l/c.jar".
            class_path += ":" + display(file->second);
        }
        std::optional<std::string> task;
        // Only a first argument of "--task" names a task, taken from the second argument for the
        // event.
        if (processor.args.size() >= 2 && processor.args[0] == "--task") {
            task = processor.args[1];
        }
        {
            Event event{ForgeEvent::ProcessorRunning{processor.jar, task}};
            handler.on_event(event);
        }
        std::vector<std::string> arguments;
        for (const auto& arg : processor.args) {
            auto expanded = expand_processor_arg(arg, run.libraries_dir, run.data);
            // An argument that cannot be expanded is passed on exactly as written.
            arguments.push_back(expanded ? std::move(*expanded) : arg);
        }
        // The handler may run the processor itself; any answer other than Failed or NotHandled
        // counts as done and skips the JVM.
        ProcessorAnswer answer = handler.run_processor(arguments);
        if (auto* failed = std::get_if<ProcessorAnswer::Failed>(&answer.value)) {
            return std::unexpected(
                from_base(BaseError::internal(failed->error, "launcher processor transport")));
        }
        if (std::holds_alternative<ProcessorAnswer::NotHandled>(answer.value)) {
            // The JVM gets the class path, the main class and then the expanded arguments.
            std::vector<std::string> command = {"-cp", class_path, **main_class};
            command.insert(command.end(), arguments.begin(), arguments.end());
            auto child = run_child(run.java, command, run.time_limit, run.stop);
            if (!child) {
                return std::unexpected(from_base(
                    BaseError::io(child.error().code(), "spawn: " + path_text(run.java))));
            }
            using How = zolvantia::platform::ChildEnd::How;
            // Any end but a clean exit with code 0 fails, including timeouts and stops; a note on
            // the cause is appended to the error stream.
            if (child->end.how != How::exited || child->end.code != 0) {
                ProcessOutput output;
                output.exit_code = static_cast<std::uint32_t>(child->end.code);
                output.out = std::move(child->out);
                output.err = std::move(child->err);
                if (child->end.how == How::timed_out) {
                    output.err += "\n[stopped at the time limit of " +
                                  std::to_string(run.time_limit.count()) + " ms]";
                } else if (child->end.how == How::stopped) {
                    output.err += "\n[stopped: the install was told to end]";
                }
                return std::unexpected(ForgeError{
                    ForgeError::InstallerProcessorFailed{processor.jar, std::move(output)}});
            }
        }
        // Outputs whose file or hash cannot be expanded, or whose hash is not 40 hex digits, are
        // skipped rather than failed.
        if (run.check_outputs) {
            for (const auto& [file_arg, sha1_arg] : processor.outputs) {
                auto file = expand_processor_arg(file_arg, run.libraries_dir, run.data);
                auto sha1_text = expand_processor_arg(sha1_arg, run.libraries_dir, run.data);
                if (!file || !sha1_text) {
                    continue;
                }
                auto sha1 = sha1_text->size() == 40 ? parse_sha1_hex(*sha1_text) : std::nullopt;
                if (!sha1) {
                    continue;
                }
                // A false answer from check_file is reported as corrupted output; an error while
                // checking is passed on as it is.
                auto valid = check_file(*file, std::nullopt, sha1, false);
                if (!valid) {
                    return std::unexpected(from_base(std::move(valid.error())));
                }
                if (!*valid) {
                    return std::unexpected(ForgeError{
                        ForgeError::InstallerProcessorCorrupted{processor.jar, *file, *sha1}});
                }
            }
        }
    }
    return {};
}

}  // namespace tessarine
