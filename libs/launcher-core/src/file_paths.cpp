/*
 * Validates relative paths taken from build data. check_build_file_path limits length and bytes,
 * then splits the path on "/". It refuses any component that is empty, a dot name, or ends in a
 * space or dot. It also refuses a component that holds anything besides ASCII letters, digits,
 * ".", "_" and "-", or names a reserved device. check_service_data_path adds that the first
 * component must be one of a fixed set of top-level folders, and that shader packs must be zip
 * files directly inside their folder.
 */
#include "launcher-core/file_paths.hpp"

#include <array>

namespace zolvantia::core {
namespace {

// Paths longer than 240 bytes are refused whole, before any component is looked at.
constexpr std::size_t kMaxPathBytes = 240;

// Matches c against upper or its lower-case form; upper must be an ASCII capital letter for the
// offset to give the lower case.
bool is_ascii_upper_of(char c, char upper) {
    return c == upper || c == upper + ('a' - 'A');
}

bool equals_upper(std::string_view text, std::string_view upper) {
    if (text.size() != upper.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!is_ascii_upper_of(text[i], upper[i])) {
            return false;
        }
    }
    return true;
}

// Device names of the home platform, which would open a device there however the
// name continues after its first ".".
bool is_reserved_device(std::string_view component) {
    // Without a dot, find gives npos and substr keeps the whole component. Example: "aux.txt"
    // gives stem "aux", which matches AUX in any case.
    std::string_view stem = component.substr(0, component.find('.'));
    for (std::string_view name : {"CON", "PRN", "AUX", "NUL"}) {
        if (equals_upper(stem, name)) {
            return true;
        }
    }
    // Covers COM1 to COM9 and LPT1 to LPT9; "com0" or "lpt10" is not reserved here.
    if (stem.size() == 4 &&
        (equals_upper(stem.substr(0, 3), "COM") || equals_upper(stem.substr(0, 3), "LPT"))) {
        return stem[3] >= '1' && stem[3] <= '9';
    }
    return false;
}

bool is_allowed_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

bool is_unsafe_component(std::string_view component) {
    if (component.empty() || component == "." || component == "..") {
        return true;
    }
    // A trailing dot is refused even though the character set otherwise allows dots.
    if (component.back() == ' ' || component.back() == '.') {
        return true;
    }
    for (char c : component) {
        if (!is_allowed_char(c)) {
            return true;
        }
    }
    return is_reserved_device(component);
}

}  // namespace

Result<std::string> check_build_file_path(std::string_view path) {
    if (path.empty() || path.size() > kMaxPathBytes) {
        return std::unexpected(CoreError::invalid("Неверный путь файла сборки"));
    }
    for (char c : path) {
        // Non-ASCII bytes fail here with the invalid-path text rather than the unsafe-path text
        // the component loop would give.
        if (static_cast<unsigned char>(c) >= 0x80) {
            return std::unexpected(CoreError::invalid("Неверный путь файла сборки"));
        }
    }
    std::size_t start = 0;
    for (;;) {
        // A leading, trailing or doubled slash yields an empty component, which is refused.
        // Example: "mods//a.jar" splits into "mods" and "", and is refused at the second.
        std::size_t end = path.find('/', start);
        std::string_view component = path.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (is_unsafe_component(component)) {
            return std::unexpected(CoreError::invalid("Небезопасный путь файла сборки"));
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return std::string(path);
}

Result<std::string> check_service_data_path(std::string_view path) {
    auto checked = check_build_file_path(path);
    if (!checked) {
        return checked;
    }
    auto refuse = [] {
        return std::unexpected(CoreError::invalid(
            "Служебные данные установки содержат недопустимый путь. Миры и личные настройки "
            "сохранены."));
    };
    // A path with no slash names a bare top-level file and is refused.
    std::size_t slash = path.find('/');
    if (slash == std::string_view::npos) {
        return refuse();
    }
    std::string_view first = path.substr(0, slash);
    static constexpr std::array<std::string_view, 7> kFolders = {
        "mods", "config", "kubejs", "scripts", "shaderpacks", "resourcepacks", "defaultconfigs"};
    bool known = false;
    for (std::string_view folder : kFolders) {
        // The match is exact and case-sensitive, so "Mods/x.jar" is refused.
        known = known || first == folder;
    }
    if (!known) {
        return refuse();
    }
    if (first == "shaderpacks") {
        // Example: "shaderpacks/a.zip" passes, while "shaderpacks/a/b.zip" and "shaderpacks/a.txt"
        // are refused.
        std::string_view rest = path.substr(slash + 1);
        if (rest.find('/') != std::string_view::npos || !rest.ends_with(".zip")) {
            return refuse();
        }
    }
    // The value returned is the copy already made by check_build_file_path.
    return checked;
}

}  // namespace zolvantia::core
