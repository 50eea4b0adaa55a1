/*
 * Opens folders and outside addresses with the desktop's default program through GIO. Both public
 * openers check their argument first and then go through launch. launch removes the names in
 * withheld_ from the environment of the launch context before it starts the handler. A failure
 * comes back as an Error: ENOENT when GIO reports that something was not found, EIO otherwise.
 * GIO's own message is added to the operation text.
 */
#include "platform/gio_opener.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace zolvantia::platform {

namespace {

Result<void> launch(const std::string& uri, std::string_view what,
                    const std::vector<std::string>& withheld) {
    g_autoptr(GAppLaunchContext) context = g_app_launch_context_new();
    for (const std::string& name : withheld) {
        // The names are unset only in the environment handed to the launched program, not in this
        // process.
        g_app_launch_context_unsetenv(context, name.c_str());
    }
    g_autoptr(GError) error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), context, &error)) {
        // A failure can come without a GError, so a missing error is mapped to EIO as well.
        const int code =
            error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND) ? ENOENT : EIO;
        std::string operation = "open ";
        operation += what;
        if (error) {
            operation += " (";
            operation += error->message;
            operation += ")";
        }
        return std::unexpected(Error::system(code, operation, uri));
    }
    return {};
}

}  // namespace

bool is_external_address(std::string_view address) {
    const std::string text(address);
    g_autoptr(GUri) uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    // An address that does not parse as a URI is never external.
    if (!uri)
        return false;
    const std::string_view scheme = g_uri_get_scheme(uri);
    if (scheme == "http" || scheme == "https") {
        const char* host = g_uri_get_host(uri);
        return host && *host;
    }
    // mailto and tel need no host. Every other scheme, file included, is refused.
    return scheme == "mailto" || scheme == "tel";
}

Result<void> GioOpener::open_folder(const std::filesystem::path& folder) {
    // A relative path is refused before stat runs, because stat would resolve it against the
    // current working folder.
    if (!folder.is_absolute()) {
        return std::unexpected(Error::system(EINVAL, "open folder", folder.string()));
    }
    // Only a folder: the default program for a file could be the file itself
    // (a script, a desktop entry), and opening it would run it.
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        return std::unexpected(last_error("open folder", folder.string()));
    }
    // stat follows links, so a link that points to a folder passes this check.
    if (!S_ISDIR(st.st_mode)) {
        return std::unexpected(Error::system(ENOTDIR, "open folder", folder.string()));
    }
    // The folder becomes a file URI, so folders and addresses share the one launch path.
    g_autoptr(GFile) file = g_file_new_for_path(folder.c_str());
    g_autofree char* uri = g_file_get_uri(file);
    return launch(uri, "folder", withheld_);
}

Result<void> GioOpener::open_address(std::string_view address) {
    if (!is_external_address(address)) {
        return std::unexpected(Error::system(EINVAL, "open address", std::string(address)));
    }
    return launch(std::string(address), "address", withheld_);
}

}  // namespace zolvantia::platform
