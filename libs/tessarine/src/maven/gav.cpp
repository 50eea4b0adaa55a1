/*
 * Holds a coordinate group:artifact:version[:classifier][@extension] as one string plus the length
 * of each part, so the accessors slice that string without copying. parse_gav and new_gav both
 * reject overlong texts and characters outside a small set. Both leave a jar extension unwritten,
 * so an extension length of zero means jar. gav_with_version and gav_with_classifier rebuild
 * through new_gav with one part replaced. gav_file_path and gav_url_path turn a coordinate into
 * repository layout: the group split on dots, then artifact, version and file name.
 */
#include "tessarine/gav.hpp"

#include <array>

namespace tessarine {

namespace {

// Letters, digits and the punctuation *+-.:@_ are the only bytes allowed; anything else, including
// '/', '\' and spaces, fails.
bool allowed_byte(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    switch (c) {
        case '*':
        case '+':
        case '-':
        case '.':
        case ':':
        case '@':
        case '_':
            return true;
        default:
            return false;
    }
}

// The character rule: the coordinate ends up in file paths, so nothing that
// could name another folder ("/", "\", "..") or need quoting gets through.
bool characters_allowed(std::string_view text) {
    char previous = '\0';
    for (char c : text) {
        if (!allowed_byte(c)) {
            return false;
        }
        if (c == '.' && previous == '.') {
            return false;
        }
        previous = c;
    }
    return true;
}

}  // namespace

std::string_view Gav::group() const {
    return std::string_view(text_).substr(0, group_len_);
}

// Offsets skip the separators: artifact starts one byte after the group, version two bytes after
// group plus artifact, and classifier three bytes after the first three parts.
std::string_view Gav::artifact() const {
    return std::string_view(text_).substr(group_len_ + 1u, artifact_len_);
}

std::string_view Gav::version() const {
    return std::string_view(text_).substr(group_len_ + artifact_len_ + 2u, version_len_);
}

std::optional<std::string_view> Gav::classifier() const {
    if (classifier_len_ == 0) {
        return std::nullopt;
    }
    return std::string_view(text_).substr(group_len_ + artifact_len_ + version_len_ + 3u,
                                          classifier_len_);
}

// A zero length stands for the unwritten default, so "jar" is returned. Otherwise the extension is
// the tail of text_ after '@'.
std::string_view Gav::extension() const {
    if (extension_len_ == 0) {
        return "jar";
    }
    return std::string_view(text_).substr(text_.size() - extension_len_);
}

std::optional<Gav> parse_gav(std::string_view text) {
    if (text.size() > kGavMaxLength) {
        return std::nullopt;
    }
    if (!characters_allowed(text)) {
        return std::nullopt;
    }

    std::string_view coordinate = text;
    std::string_view extension;
    bool explicit_jar = false;
    // Only one '@' is allowed. An explicit "@jar" is stripped from the stored text, so "g:a:v@jar"
    // and "g:a:v" store the same text.
    if (auto at = text.find('@'); at != std::string_view::npos) {
        if (text.find('@', at + 1) != std::string_view::npos) {
            return std::nullopt;
        }
        coordinate = text.substr(0, at);
        extension = text.substr(at + 1);
        if (extension.empty()) {
            return std::nullopt;
        }
        if (extension == "jar") {
            explicit_jar = true;
            extension = {};
        }
    }

    std::array<std::string_view, 4> parts;
    std::size_t count = 0;
    std::size_t start = 0;
    // Splits on ':' into at most four parts; a fifth part returns nullopt before writing past the
    // array. E.g. "org.lwjgl:lwjgl:3.3.1:natives-linux" gives lengths 9, 5, 5 and 13.
    while (true) {
        auto colon = coordinate.find(':', start);
        if (count == parts.size()) {
            return std::nullopt;
        }
        parts[count++] = coordinate.substr(
            start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        if (colon == std::string_view::npos) {
            break;
        }
        start = colon + 1;
    }
    // Three parts (no classifier) or four are accepted, and none may be empty.
    if (count < 3) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (parts[i].empty()) {
            return std::nullopt;
        }
    }

    Gav gav;
    gav.text_ = std::string(explicit_jar ? coordinate : text);
    gav.group_len_ = static_cast<std::uint16_t>(parts[0].size());
    gav.artifact_len_ = static_cast<std::uint16_t>(parts[1].size());
    gav.version_len_ = static_cast<std::uint16_t>(parts[2].size());
    gav.classifier_len_ = count == 4 ? static_cast<std::uint16_t>(parts[3].size()) : 0;
    gav.extension_len_ = static_cast<std::uint16_t>(extension.size());
    return gav;
}

std::optional<Gav> new_gav(std::string_view group, std::string_view artifact,
                           std::string_view version, std::optional<std::string_view> classifier,
                           std::optional<std::string_view> extension) {
    // A separator inside a part would make a text that parses into other parts
    // than the ones given; refuse it so that every coordinate reads back as built.
    auto has_separator = [](std::string_view part) {
        return part.find_first_of(":@") != std::string_view::npos;
    };
    if (group.empty() || artifact.empty() || version.empty()) {
        return std::nullopt;
    }
    if (has_separator(group) || has_separator(artifact) || has_separator(version)) {
        return std::nullopt;
    }
    if (classifier && (classifier->empty() || has_separator(*classifier))) {
        return std::nullopt;
    }
    // "jar" is the default and is not written. A plain view from here on: an optional
    // that is reset and then read makes g++ 12 warn of an uninitialized read.
    const bool has_extension = extension && *extension != "jar";
    const std::string_view written_extension = has_extension ? *extension : std::string_view{};
    if (has_extension && (written_extension.empty() || has_separator(written_extension))) {
        return std::nullopt;
    }

    // The length counts each ':' and '@', so an overlong coordinate is refused before any string
    // is built.
    std::size_t length = group.size() + artifact.size() + version.size() + 2;
    if (classifier) {
        length += classifier->size() + 1;
    }
    if (has_extension) {
        length += written_extension.size() + 1;
    }
    if (length > kGavMaxLength) {
        return std::nullopt;
    }

    Gav gav;
    gav.text_.reserve(length);
    gav.text_.append(group).append(":").append(artifact).append(":").append(version);
    if (classifier) {
        gav.text_.append(":").append(*classifier);
    }
    if (has_extension) {
        gav.text_.append("@").append(written_extension);
    }
    // The character rule is applied to the joined text, just as parse_gav applies it to its input.
    if (!characters_allowed(gav.text_)) {
        return std::nullopt;
    }
    gav.group_len_ = static_cast<std::uint16_t>(group.size());
    gav.artifact_len_ = static_cast<std::uint16_t>(artifact.size());
    gav.version_len_ = static_cast<std::uint16_t>(version.size());
    gav.classifier_len_ = classifier ? static_cast<std::uint16_t>(classifier->size()) : 0;
    gav.extension_len_ = static_cast<std::uint16_t>(written_extension.size());
    return gav;
}

// Rebuilding through new_gav checks the new version again, so a version with ':', '@' or a
// disallowed byte yields nullopt.
std::optional<Gav> gav_with_version(const Gav& gav, std::string_view version) {
    return new_gav(gav.group(), gav.artifact(), version, gav.classifier(), gav.extension());
}

std::optional<Gav> gav_with_classifier(const Gav& gav, std::optional<std::string_view> classifier) {
    return new_gav(gav.group(), gav.artifact(), gav.version(), classifier, gav.extension());
}

namespace {

// Gives artifact-version[-classifier].extension, e.g. lwjgl-3.3.1-natives-linux.jar.
std::string file_name(const Gav& gav) {
    std::string name;
    name.append(gav.artifact()).append("-").append(gav.version());
    if (auto classifier = gav.classifier()) {
        name.append("-").append(*classifier);
    }
    name.append(".").append(gav.extension());
    return name;
}

// Emits path pieces in repository order: each dot-separated group segment, then artifact, version
// and file name.
template <typename Emit>
void for_each_component(const Gav& gav, Emit&& emit) {
    std::string_view group = gav.group();
    std::size_t start = 0;
    while (true) {
        auto dot = group.find('.', start);
        emit(group.substr(start,
                          dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    emit(gav.artifact());
    emit(gav.version());
    emit(file_name(gav));
}

}  // namespace

std::filesystem::path gav_file_path(const Gav& gav) {
    std::filesystem::path path;
    // Joined with the platform's path separator; the result is a relative path.
    for_each_component(gav, [&](std::string_view component) { path /= component; });
    return path;
}

// Joined with '/' and no leading slash: org.lwjgl:lwjgl:3.3.1 gives
// "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar". Callers supply the host and any separator in front.
std::string gav_url_path(const Gav& gav) {
    std::string path;
    bool first = true;
    for_each_component(gav, [&](std::string_view component) {
        if (!first) {
            path.push_back('/');
        }
        first = false;
        path.append(component);
    });
    return path;
}

}  // namespace tessarine
