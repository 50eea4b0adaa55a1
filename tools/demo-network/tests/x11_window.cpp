/*
 * Implements X11Session on Xlib. The session keeps one Display connection as an opaque pointer,
 * which open() makes once and the destructor closes. Each query looks up its window again: it
 * lists the root window's direct children and matches the exact WM name and, when an owner is
 * given, the _NET_WM_PID. ask_to_close then sends that window a WM_DELETE_WINDOW client message,
 * and snapshot copies its pixels through a cairo Xlib surface into a PNG. open() has to succeed
 * before the other calls, because they pass the stored display straight to Xlib.
 */
#include "x11_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>

namespace zolvantia::demo {
namespace {

// display_ is stored as void* so that the header needs no Xlib types; every use casts it back
// here.
Display* as_display(void* display) {
    return static_cast<Display*>(display);
}

// The process that owns `window` by its _NET_WM_PID, or 0.
long window_owner(Display* display, Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long left = 0;
    unsigned char* value = nullptr;
    long owner = 0;
    // Asks for one 32-bit item at offset 0 without deleting the property. A window without the
    // property gives no value, so owner stays 0.
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False,
                           XA_CARDINAL, &type, &format, &items, &left, &value) == Success &&
        value != nullptr) {
        // Anything other than exactly one 32-bit cardinal is ignored. Xlib hands format-32 data
        // back as C longs, which is why the value is read as unsigned long.
        if (type == XA_CARDINAL && format == 32 && items == 1) {
            owner = static_cast<long>(*reinterpret_cast<unsigned long*>(value));
        }
        XFree(value);
    }
    return owner;
}

// The top-level window named `title` (of `owner` when it is not 0), or 0.
Window find_window(Display* display, std::string_view title, long owner) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
        return 0;
    }
    Window found = 0;
    // The loop stops at the first child that matches, so with two equally named windows of one
    // owner the earlier child in the tree's order wins.
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
            // Comparing a string_view with a char* compares whole strings, so a name that only
            // contains the title does not match.
            if (title == name && (owner == 0 || window_owner(display, children[i]) == owner)) {
                found = children[i];
            }
            XFree(name);
        }
    }
    // XQueryTree can report zero children with a null list, so the list is freed only when one was
    // returned.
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

// Calling open() again after a success keeps the existing connection and does not open a second
// one.
bool X11Session::open() {
    if (display_ == nullptr) {
        display_ = XOpenDisplay(nullptr);
    }
    return display_ != nullptr;
}

bool X11Session::ask_to_close(std::string_view title, long owner) {
    Display* display = as_display(display_);
    const Window window = find_window(display, title, owner);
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
    // No event mask means the event goes to the clients that own the window, and XFlush pushes it
    // out at once. The caller polls find_window and does not wait here for a reply.
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    return true;
}

bool X11Session::has_window(std::string_view title, long owner) {
    return find_window(as_display(display_), title, owner) != 0;
}

bool X11Session::snapshot(std::string_view title, const std::string& png_path, long owner) {
    Display* display = as_display(display_);
    const Window window = find_window(display, title, owner);
    XWindowAttributes attributes{};
    // Only a mapped, viewable window is captured. An unmapped one returns false before any cairo
    // surface is made.
    if (window == 0 || XGetWindowAttributes(display, window, &attributes) == 0 ||
        attributes.map_state != IsViewable) {
        return false;
    }
    cairo_surface_t* surface = cairo_xlib_surface_create(display, window, attributes.visual,
                                                         attributes.width, attributes.height);
    const bool written =
        cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS &&
        cairo_surface_write_to_png(surface, png_path.c_str()) == CAIRO_STATUS_SUCCESS;
    // The surface is destroyed whether or not the PNG was written, and only the combined status is
    // returned.
    cairo_surface_destroy(surface);
    return written;
}

}  // namespace zolvantia::demo
