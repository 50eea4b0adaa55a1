// GTK's start for the window's process, with the environment the page needs:
// no GL in this process, and no JIT in either.
#include <EGL/egl.h>
#include <gdk/gdkx.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "core.hpp"

namespace zolvantia::shell::detail {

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

}  // namespace zolvantia::shell::detail
