#include "x11_window.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>

namespace zolvantia::demo {
namespace {

Display* as_display(void* display) {
    return static_cast<Display*>(display);
}

// The top-level window named `title`, or 0.
Window find_window(Display* display, std::string_view title) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
        return 0;
    }
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
            if (title == name) {
                found = children[i];
            }
            XFree(name);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

}  // namespace

X11Session::~X11Session() {
    if (display_ != nullptr) {
        XCloseDisplay(as_display(display_));
    }
}

bool X11Session::open() {
    if (display_ == nullptr) {
        display_ = XOpenDisplay(nullptr);
    }
    return display_ != nullptr;
}

bool X11Session::ask_to_close(std::string_view title) {
    Display* display = as_display(display_);
    const Window window = find_window(display, title);
    if (window == 0) {
        return false;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    return true;
}

bool X11Session::has_window(std::string_view title) {
    return find_window(as_display(display_), title) != 0;
}

bool X11Session::snapshot(std::string_view title, const std::string& png_path) {
    Display* display = as_display(display_);
    const Window window = find_window(display, title);
    XWindowAttributes attributes{};
    if (window == 0 || XGetWindowAttributes(display, window, &attributes) == 0 ||
        attributes.map_state != IsViewable) {
        return false;
    }
    cairo_surface_t* surface = cairo_xlib_surface_create(display, window, attributes.visual,
                                                         attributes.width, attributes.height);
    const bool written =
        cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS &&
        cairo_surface_write_to_png(surface, png_path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return written;
}

}  // namespace zolvantia::demo
