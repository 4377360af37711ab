/*
 * Brings the windows of one browser process to the configured title, icon, minimum size and window
 * states, over X11 from outside that process. Each pass of `tend` lists the candidate windows,
 * keeps those whose `_NET_WM_PID` matches the browser, compares most properties with the wanted
 * values and writes only the differences, so it can be repeated. The connection opened by the
 * first pass is kept for later passes and for `confirm_display`, and `iconed_` carries over which
 * windows already have their icon.
 */
#include "shell/devtools/window_keeper_linux.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/linux/x11_ignored_errors.hpp"
#include "platform/linux/x11_session.hpp"

namespace glow::devtools {
namespace {

// A property read with XGetWindowProperty, freed on drop.
struct Property {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    // Allocated by Xlib and owned here; copying is deleted because two owners would free the same
    // buffer.
    unsigned char* data = nullptr;
    Property() = default;
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;
    ~Property() {
        if (data != nullptr) XFree(data);
    }
};

// Reads from offset 0 up to 65536 units of 32 bits (256 KiB); anything beyond is left unread. A
// missing property or one of another type still returns `Success`, hence the checks on `data` and
// `type`. Whatever was allocated is freed by `out`, even when this returns false.
bool read_property(Display* display, Window window, Atom name, Atom type, Property& out) {
    unsigned long after = 0;
    return XGetWindowProperty(display, window, name, 0, 1 << 16, False, type, &out.type, &out.format,
                              &out.count, &after, &out.data) == Success &&
           out.data != nullptr && out.type == type;
}

// Format-32 properties come as longs in Xlib, whatever the server's 32 bits.
std::vector<unsigned long> cardinals(Display* display, Window window, Atom name, Atom type) {
    Property property;
    // Missing, wrongly typed and wrongly sized properties all look like an empty list to the
    // caller.
    if (!read_property(display, window, name, type, property) || property.format != 32) return {};
    const auto* values = reinterpret_cast<const unsigned long*>(property.data);
    // Copied into the vector before `property` frees the buffer.
    return {values, values + property.count};
}

// The window manager's list comes first because a reparenting manager makes its own frames the
// root's children, and those do not carry the client's properties. An empty list also leads to the
// tree walk.
std::vector<Window> client_windows(Display* display) {
    const Window root = DefaultRootWindow(display);
    const Atom list = XInternAtom(display, "_NET_CLIENT_LIST", False);
    auto listed = cardinals(display, root, list, XA_WINDOW);
    if (!listed.empty()) return {listed.begin(), listed.end()};
    // No window manager that lists its clients: the mapped children of the root.
    Window root_out = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> found;
    if (XQueryTree(display, root, &root_out, &parent, &children, &count) != 0 && children != nullptr) {
        for (unsigned int i = 0; i < count; ++i) {
            // Zero means the window went away after the query. Override-redirect windows, such as
            // menus and tooltips, are left out.
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display, children[i], &attributes) != 0 &&
                attributes.map_state == IsViewable && attributes.override_redirect == False) {
                found.push_back(children[i]);
            }
        }
        XFree(children);
    }
    return found;
}

// Asks the window manager to add a state to a managed window (EWMH _NET_WM_STATE, action "add").
void add_state(Display* display, Window window, Atom state) {
    XEvent event{};
    // Sent to the root window with the substructure masks, which is how a window manager receives
    // it; for a mapped window EWMH leaves changing the property to the manager.
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1;  // add
    event.xclient.data.l[1] = static_cast<long>(state);
    event.xclient.data.l[2] = 0;
    event.xclient.data.l[3] = 1;  // from an application
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
}

// The comparison with `_NET_WM_NAME` decides for both names: when it matches, the older `WM_NAME`
// is not written either.
void keep_title(Display* display, Window window, const std::string& title) {
    const Atom name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Property current;
    if (read_property(display, window, name, utf8, current) && current.format == 8 &&
        std::string(reinterpret_cast<const char*>(current.data), current.count) == title) {
        return;
    }
    XChangeProperty(display, window, name, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    XStoreName(display, window, title.c_str());
}

void set_icon(Display* display, Window window) {
    const auto rgba = config::window_icon_rgba();
    constexpr auto side = config::kWindowIconSide;
    // Width, height, then one ARGB value per pixel, each in a long (format 32 in Xlib).
    std::vector<unsigned long> icon{side, side};
    icon.reserve(2 + side * side);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        // The bytes come as R, G, B, A: 11 22 33 FF (hex) becomes FF112233.
        icon.push_back((static_cast<unsigned long>(rgba[i + 3]) << 24) |
                       (static_cast<unsigned long>(rgba[i]) << 16) |
                       (static_cast<unsigned long>(rgba[i + 1]) << 8) | rgba[i + 2]);
    }
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(icon.data()),
                    static_cast<int>(icon.size()));
}

void keep_min_size(Display* display, Window window, const config::Size& min) {
    XSizeHints hints{};
    long supplied = 0;
    // The hints are written back as a whole, so the browser's other hints are read first and kept.
    // Without any, the flags start from zero.
    if (XGetWMNormalHints(display, window, &hints, &supplied) == 0) hints.flags = 0;
    const int width = static_cast<int>(min.width);
    const int height = static_cast<int>(min.height);
    if ((hints.flags & PMinSize) != 0 && hints.min_width == width && hints.min_height == height) return;
    hints.flags |= PMinSize;
    hints.min_width = width;
    hints.min_height = height;
    XSetWMNormalHints(display, window, &hints);
}

}  // namespace

WindowKeeper::WindowKeeper(pid_t browser) : browser_(browser) {}

WindowKeeper::~WindowKeeper() = default;

void WindowKeeper::tend(const config::Window& window) {
    if (!connection_) connection_.emplace();
    Display* const display = connection_->get();
    if (display == nullptr) return;
    // Another process owns these windows and may destroy one between the listing and a request.
    // Xlib's default handler would end this process on such an error, so the guard must outlive
    // the loop.
    const platform::IgnoredX11Errors guard(display);
    // Nobody carries out the browser's own full-screen request without a window manager: the
    // window is placed over the first monitor from here, and again once the screen changes.
    std::optional<platform::DisplayInfo> cover;
    // For a full-screen window, a minimum of 1280x720 on a 1024x768 monitor becomes 1024x720.
    config::Size min_size = window.min_inner_size;
    if (window.fullscreen) {
        const auto monitor = platform::x11_first_monitor(display);
        if (!platform::x11_window_manager_running(display)) cover = monitor;
        // A window manager holds even a full-screen window to the minimum size, and a monitor may
        // be smaller than that.
        min_size = {std::min(min_size.width, monitor.width), std::min(min_size.height, monitor.height)};
    }
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    const Atom state_atom = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
    const Atom skip_taskbar = XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False);
    const Atom skip_pager = XInternAtom(display, "_NET_WM_STATE_SKIP_PAGER", False);
    const Atom fullscreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    const std::string title(window.title);

    std::set<unsigned long> seen;
    for (const Window candidate : client_windows(display)) {
        const auto pid = cardinals(display, candidate, pid_atom, XA_CARDINAL);
        // A window without a process id yields an empty list and is skipped.
        if (pid.size() != 1 || static_cast<pid_t>(pid.front()) != browser_) continue;
        seen.insert(candidate);
        if (cover) platform::x11_place_window(display, candidate, *cover);
        keep_title(display, candidate, title);
        // `second` is true only when the id is new, so the icon is sent once per window rather
        // than on each pass.
        if (iconed_.insert(candidate).second) set_icon(display, candidate);
        keep_min_size(display, candidate, min_size);
        // A requested state appears here only after the window manager has acted, so a request not
        // yet honoured is repeated on the next pass. States are only added, not removed.
        const auto states = cardinals(display, candidate, state_atom, XA_ATOM);
        const auto has = [&states](Atom state) {
            return std::find(states.begin(), states.end(), state) != states.end();
        };
        if (window.always_on_top && !has(above)) add_state(display, candidate, above);
        // A window manager that came after the browser's window (which found none to ask) is
        // asked for full-screen here.
        if (window.fullscreen && !cover && !has(fullscreen)) add_state(display, candidate, fullscreen);
        if (window.skip_taskbar && !has(skip_taskbar)) add_state(display, candidate, skip_taskbar);
        if (window.skip_taskbar && !has(skip_pager)) add_state(display, candidate, skip_pager);
    }
    // Window ids are reused: one gone is forgotten.
    std::erase_if(iconed_, [&seen](unsigned long id) { return !seen.contains(id); });
}

// Sends the queued requests and waits until the server has processed them; `False` keeps queued
// events. If the server is gone, Xlib's I/O error handler runs, which by default ends the process.
// Before the first `tend` there is no connection and nothing happens.
void WindowKeeper::confirm_display() {
    if (connection_ && connection_->get() != nullptr) XSync(connection_->get(), False);
}

}  // namespace glow::devtools
