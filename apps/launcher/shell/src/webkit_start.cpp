// WebKitGTK as the launcher starts it: GTK's start for the window's process
// with the environment the page needs (no GL in this process, no JIT in
// either), and the web context and view settings of the page.
#include "shell/webkit_start.hpp"

#include <EGL/egl.h>
#include <gdk/gdkx.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace zolvantia::shell {

namespace {

// An environment variable set for a while and then put back as it was.
class TemporaryVariable {
  public:
    TemporaryVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value, 1);
    }
    ~TemporaryVariable() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    TemporaryVariable(const TemporaryVariable&) = delete;
    TemporaryVariable& operator=(const TemporaryVariable&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace

// The page runs in JavaScriptCore's interpreter: its script is small and mostly
// waits for the back end, and the JIT's compilers and code cost its process about
// 9 MB. JavaScriptCore reads the variable once, as a process starts (an option
// set later ends the process), and WebKit starts the page's process with a copy of
// this environment. It is set before this process has other threads and stays
// set: changing the environment while other threads read it is not safe. Unless
// the user set it already, the programs the launcher opens (a browser, a folder)
// do not get it; the game and the installers' Java ignore it.
bool run_pages_in_interpreter() {
    static const bool set = [] {
        if (std::getenv(kInterpreterVariable) != nullptr)
            return false;
        return ::setenv(kInterpreterVariable, "false", 0) == 0;
    }();
    return set;
}

// The page is drawn on the CPU, so this process needs no GL. Yet GTK picks its
// visuals through GLX, and WebKit looks for an EGL display here too: each loads
// the system's GL driver, with Mesa's software one over 40 MB of LLVM. Both are
// kept off, in this process only: GTK reads GDK_GL once, libglvnd reads its EGL
// vendor list once, on the first EGL call, made here with the list empty. The
// variables are back before WebKit starts its web process, which needs its EGL
// display, and before any game starts. WebKit does without an EGL display here
// on X11; on Wayland it keeps its own.
// This process runs no script of its own: it only reads the page's messages as
// JavaScriptCore values. Without the JIT it keeps about 1.5 MB less. Options can
// only be set before the first value exists, so here, once.
bool start_gtk() {
    static const bool started = [] {
        run_pages_in_interpreter();
        jsc_options_set_boolean(JSC_OPTIONS_USE_JIT, FALSE);
        const TemporaryVariable gdk_gl("GDK_GL", "disable");
        if (!gtk_init_check(nullptr, nullptr))
            return false;
        if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
            const TemporaryVariable egl_vendors("__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null");
            eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        }
        return true;
    }();
    return started;
}

namespace {

struct MemoryPressureSettingsFree {
    void operator()(WebKitMemoryPressureSettings* settings) const {
        webkit_memory_pressure_settings_free(settings);
    }
};

struct SettingsUnref {
    void operator()(WebKitSettings* settings) const { g_object_unref(settings); }
};

// What the page's process may hold of its own (its heap, caches and script
// garbage; not the libraries it maps) before WebKit releases memory there: above
// a quarter of it the caches and the free heap, above half of it the script's
// garbage and compiled code as well.
constexpr guint kPageMemoryLimitMb = 48;

}  // namespace

WebKitWebContext* new_page_context(double memory_poll_seconds) {
    // Before the context: the page's process learns the dark preference as it starts.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    // Nothing of the page is kept on disk: it has no storage of its own.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    // WebKit's own release under memory pressure, in the page's process, which
    // otherwise keeps what it took while the page loaded: the launcher idles
    // beside the game. That process is never ended for its size.
    std::unique_ptr<WebKitMemoryPressureSettings, MemoryPressureSettingsFree> pressure(
        webkit_memory_pressure_settings_new());
    webkit_memory_pressure_settings_set_memory_limit(pressure.get(), kPageMemoryLimitMb);
    webkit_memory_pressure_settings_set_conservative_threshold(pressure.get(), 0.25);
    webkit_memory_pressure_settings_set_strict_threshold(pressure.get(), 0.5);
    webkit_memory_pressure_settings_set_kill_threshold(pressure.get(), 0);
    webkit_memory_pressure_settings_set_poll_interval(pressure.get(), memory_poll_seconds);
    auto* context =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                        "memory-pressure-settings", pressure.get(), nullptr));
    g_object_unref(data);
    // One page from memory, never navigated away from, so no page is ever kept
    // for going back. The memory cache is the document browser's: with the
    // viewer's, the pictures that the page loads before its first frame were
    // fetched and decoded again for that frame, which then showed without them.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    return context;
}

WebKitWebView* new_page_view(WebKitWebContext* context, WebKitUserContentManager* content,
                             bool developer_extras) {
    std::unique_ptr<WebKitSettings, SettingsUnref> settings(webkit_settings_new());
    webkit_settings_set_enable_developer_extras(settings.get(), developer_extras);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings.get(), FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings.get(), FALSE);
    // The page is flat pixel art with a few small animations: drawing it on the CPU
    // keeps the GL stack (Mesa, LLVM) and its buffers out of the web process.
    webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, "settings",
                                              settings.get(), nullptr));
    const GdkRGBA background{32 / 255.0, 39 / 255.0, 31 / 255.0, 1.0};
    webkit_web_view_set_background_color(view, &background);
    return view;
}

}  // namespace zolvantia::shell
