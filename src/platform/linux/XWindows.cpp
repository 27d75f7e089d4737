/*
 * Lists the X server's top-level windows and maps them to applications, over an XCB connection
 * that opens on first use and reopens after it breaks. display() connects and interns, in one
 * batch, every atom the queries need. windowList() reads the window manager's client list from the
 * root window, or falls back to the root's children. describe() sends the attribute and property
 * requests for many windows before it reads any reply. list(), frontApp() and runningApps() each
 * hold mutex_, call display() first, refresh identity_, filter the described windows and resolve
 * owners through appOf().
 */
#include "platform/linux/XWindows.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <unistd.h>

// Interned by display() in the order of its name list: the twelve named fields take the first
// twelve atoms, and otherTypes takes all the rest.
struct XWindows::Atoms {
    xcb_atom_t clientList, clientListStacking, activeWindow, wmPid, wmName, utf8, gtkId;
    xcb_atom_t wmState, stateHidden, windowType, typeNormal, typeDialog;
    // Window types of everything that is not an application window.
    std::vector<xcb_atom_t> otherTypes;
};

// One window as describe() read it. The defaults stand when a reply is missing: normal stays true
// when no known type is set, and pid 0 means no usable _NET_WM_PID.
struct XWindows::Info {
    xcb_window_t window = XCB_NONE;
    bool viewable = false;
    bool overrideRedirect = false;
    bool normal = true;
    bool hidden = false;
    qint32 pid = 0;
    QString title;
    QString instance, cls, gtkId;
};

namespace {

// Appended after the twelve fixed names in display(), so otherTypes holds exactly these. A window
// whose first recognized type is one of these is not normal.
constexpr const char* otherTypeNames[] = {
    "_NET_WM_WINDOW_TYPE_DESKTOP",       "_NET_WM_WINDOW_TYPE_DOCK",       "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_MENU",          "_NET_WM_WINDOW_TYPE_UTILITY",    "_NET_WM_WINDOW_TYPE_SPLASH",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",  "_NET_WM_WINDOW_TYPE_COMBO",      "_NET_WM_WINDOW_TYPE_DND",
};

// A reply, with its error freed rather than left in the event queue.
template <class Reply, class Cookie, class Fetch>
XReply<Reply> take(xcb_connection_t* c, Fetch fetch, Cookie cookie)
{
    // A failed request leaves the reply null, so the caller gets an empty XReply; std::free on a
    // null error does nothing.
    xcb_generic_error_t* error = nullptr;
    XReply<Reply> reply(fetch(c, cookie, &error));
    std::free(error);
    return reply;
}

using PropReply = XReply<xcb_get_property_reply_t>;

PropReply property(xcb_connection_t* c, xcb_get_property_cookie_t cookie)
{
    return take<xcb_get_property_reply_t>(c, xcb_get_property_reply, cookie);
}

// Reads from offset 0 without deleting the property, for at most `longs` 32-bit units. The default
// of 1024 covers 4 KiB, and a longer value comes back cut to that length.
xcb_get_property_cookie_t ask(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type,
                              uint32_t longs = 1024)
{
    return xcb_get_property(c, 0, w, prop, type, 0, longs);
}

// Empty when the reply is missing or its format differs; a property the window lacks comes back
// with format 0. The value length is in bytes, so dividing by sizeof(T) gives the element count,
// and T must be format/8 bytes wide.
template <class T>
std::vector<T> values(const PropReply& r, uint8_t format)
{
    if (!r || r->format != format)
        return {};
    const auto* data = static_cast<const T*>(xcb_get_property_value(r.get()));
    return std::vector<T>(data, data + xcb_get_property_value_length(r.get()) / int(sizeof(T)));
}

// Only 8-bit properties give bytes; anything else yields an empty array, which decodes to an empty
// string.
QByteArray bytes(const PropReply& r)
{
    if (!r || r->format != 8)
        return {};
    return QByteArray(static_cast<const char*>(xcb_get_property_value(r.get())), xcb_get_property_value_length(r.get()));
}

// A window says whose it is by its process or, without one (Xaw, Tk), by its WM_CLASS.
bool named(const XWindows::Info& info)
{
    return info.pid != 0 || !info.instance.isEmpty() || !info.cls.isEmpty();
}

} // namespace

XWindows::XWindows(const QString& display)
    : name_(display)
{
}

XWindows::~XWindows() = default;

// A connection with an error is dropped, and a new one is tried within this same call. Null comes
// back when XDisplay throws or any atom fails to intern. In both cases no connection is kept, so
// the next call tries again.
XDisplay* XWindows::display()
{
    if (display_ && xcb_connection_has_error(display_->connection()))
        display_.reset();
    if (display_)
        return display_.get();
    try {
        display_ = std::make_unique<XDisplay>(name_);
    } catch (const std::exception&) {
        return nullptr;
    }
    xcb_connection_t* c = display_->connection();
    std::vector<const char*> names = {"_NET_CLIENT_LIST",
                                      "_NET_CLIENT_LIST_STACKING",
                                      "_NET_ACTIVE_WINDOW",
                                      "_NET_WM_PID",
                                      "_NET_WM_NAME",
                                      "UTF8_STRING",
                                      "_GTK_APPLICATION_ID",
                                      "_NET_WM_STATE",
                                      "_NET_WM_STATE_HIDDEN",
                                      "_NET_WM_WINDOW_TYPE",
                                      "_NET_WM_WINDOW_TYPE_NORMAL",
                                      "_NET_WM_WINDOW_TYPE_DIALOG"};
    names.insert(names.end(), std::begin(otherTypeNames), std::end(otherTypeNames));
    // Every intern request goes out before any reply is read, so the whole batch costs one round
    // trip.
    std::vector<xcb_intern_atom_cookie_t> cookies;
    for (const char* n : names)
        cookies.push_back(xcb_intern_atom(c, 0, uint16_t(std::strlen(n)), n));
    std::vector<xcb_atom_t> got;
    for (const auto& cookie : cookies) {
        auto reply = take<xcb_intern_atom_reply_t>(c, xcb_intern_atom_reply, cookie);
        got.push_back(reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE));
    }
    if (std::find(got.begin(), got.end(), xcb_atom_t(XCB_ATOM_NONE)) != got.end()) {
        display_.reset();
        return nullptr;
    }
    // The indexes follow `names`: 0 to 11 are the fixed names, and 12 onward are otherTypeNames.
    atoms_ = std::make_unique<Atoms>(Atoms{got[0], got[1], got[2], got[3], got[4], got[5], got[6], got[7], got[8],
                                           got[9], got[10], got[11],
                                           std::vector<xcb_atom_t>(got.begin() + 12, got.end())});
    return display_.get();
}

// Up to 65536 windows are asked for. An absent property comes back with type NONE, and that picks
// the fallback. `managed` tells callers which source the list came from.
std::vector<xcb_window_t> XWindows::windowList(xcb_atom_t prop, bool* managed)
{
    xcb_connection_t* c = display_->connection();
    const xcb_window_t root = display_->root();
    const PropReply r = property(c, ask(c, root, prop, XCB_ATOM_WINDOW, 1 << 16));
    if (r && r->type == XCB_ATOM_WINDOW) {
        *managed = true;
        return values<xcb_window_t>(r, 32);
    }
    // No window manager keeps a list: the root's children, bottom to top.
    *managed = false;
    // A failed query gives an empty list, so the callers see no windows at all.
    auto tree = take<xcb_query_tree_reply_t>(c, xcb_query_tree_reply, xcb_query_tree(c, root));
    if (!tree)
        return {};
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    return std::vector<xcb_window_t>(children, children + xcb_query_tree_children_length(tree.get()));
}

// Returns one Info per input window, in input order, with the defaults left in place wherever a
// reply failed.
std::vector<XWindows::Info> XWindows::describe(const std::vector<xcb_window_t>& windows)
{
    xcb_connection_t* c = display_->connection();
    const Atoms& a = *atoms_;
    struct Asked {
        xcb_get_window_attributes_cookie_t attrs;
        xcb_get_property_cookie_t type, state, pid, netName, wmName, wmClass, gtkId;
    };
    // Everything is asked at once and read afterwards: one round trip in all.
    std::vector<Asked> asked;
    asked.reserve(windows.size());
    for (xcb_window_t w : windows)
        asked.push_back({xcb_get_window_attributes(c, w), ask(c, w, a.windowType, XCB_ATOM_ATOM, 64),
                         ask(c, w, a.wmState, XCB_ATOM_ATOM, 64), ask(c, w, a.wmPid, XCB_ATOM_CARDINAL, 1),
                         ask(c, w, a.wmName, a.utf8), ask(c, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY),
                         ask(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING), ask(c, w, a.gtkId, a.utf8)});
    std::vector<Info> infos;
    infos.reserve(windows.size());
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const Asked& q = asked[i];
        Info info{.window = windows[i]};
        if (auto attrs = take<xcb_get_window_attributes_reply_t>(c, xcb_get_window_attributes_reply, q.attrs)) {
            info.viewable = attrs->map_state == XCB_MAP_STATE_VIEWABLE;
            info.overrideRedirect = attrs->override_redirect;
        }
        // The first type this list knows decides, as a window manager reads it.
        for (xcb_atom_t t : values<xcb_atom_t>(property(c, q.type), 32)) {
            if (t == a.typeNormal || t == a.typeDialog)
                break;
            if (std::find(a.otherTypes.begin(), a.otherTypes.end(), t) != a.otherTypes.end()) {
                info.normal = false;
                break;
            }
        }
        const std::vector<xcb_atom_t> states = values<xcb_atom_t>(property(c, q.state), 32);
        info.hidden = std::find(states.begin(), states.end(), a.stateHidden) != states.end();
        const std::vector<uint32_t> pid = values<uint32_t>(property(c, q.pid), 32);
        // A pid of 0, or one above INT32_MAX, stays 0, which callers read as no owning process.
        if (!pid.empty() && pid[0] > 0 && pid[0] <= uint32_t(INT32_MAX))
            info.pid = qint32(pid[0]);
        // _NET_WM_NAME comes first. WM_NAME is used only when that is empty, and is decoded as
        // UTF-8 only when it is typed UTF8_STRING, otherwise as Latin-1.
        info.title = QString::fromUtf8(bytes(property(c, q.netName)));
        const PropReply wmName = property(c, q.wmName);
        if (info.title.isEmpty() && wmName)
            info.title = wmName->type == a.utf8 ? QString::fromUtf8(bytes(wmName)) : QString::fromLatin1(bytes(wmName));
        // WM_CLASS holds the instance and the class as NUL-terminated strings; "xterm\0XTerm\0"
        // splits into "xterm", "XTerm" and "".
        const QList<QByteArray> cls = bytes(property(c, q.wmClass)).split('\0');
        info.instance = cls.size() > 0 ? QString::fromLatin1(cls[0]) : QString();
        info.cls = cls.size() > 1 ? QString::fromLatin1(cls[1]) : QString();
        info.gtkId = QString::fromUtf8(bytes(property(c, q.gtkId)));
        infos.push_back(std::move(info));
    }
    return infos;
}

Windows::App XWindows::appOf(const Info& info)
{
    return identity_.resolve({.pid = info.pid, .instance = info.instance, .cls = info.cls, .gtkId = info.gtkId});
}

// The visible application windows, front to back, each with its owner's name and its title.
std::vector<Windows::Win> XWindows::list()
{
    std::lock_guard lock(mutex_);
    if (!display())
        return {};
    identity_.refresh();
    bool managed = false;
    std::vector<xcb_window_t> windows = windowList(atoms_->clientListStacking, &managed);
    std::reverse(windows.begin(), windows.end()); // the lists run bottom to top
    std::vector<Win> result;
    for (const Info& info : describe(windows)) {
        // Override-redirect windows are dropped only when the list came from the root's children,
        // not from the window manager.
        if (!info.viewable || info.hidden || !info.normal || info.pid == 0 || (!managed && info.overrideRedirect))
            continue;
        result.push_back({.pid = info.pid, .owner = appOf(info).name, .title = info.title});
    }
    return result;
}

std::optional<Windows::App> XWindows::frontApp()
{
    std::lock_guard lock(mutex_);
    if (!display())
        return std::nullopt;
    identity_.refresh();
    xcb_connection_t* c = display_->connection();
    const std::vector<xcb_window_t> active =
        values<xcb_window_t>(property(c, ask(c, display_->root(), atoms_->activeWindow, XCB_ATOM_WINDOW, 1)), 32);
    if (active.empty() || active[0] == XCB_NONE)
        return std::nullopt;
    const std::vector<Info> infos = describe({active[0]});
    if (infos.empty())
        return std::nullopt;
    // Another process's active window decides alone: when it is unnamed, the result is empty
    // rather than a search of the stack.
    if (infos[0].pid != qint32(::getpid()))
        return named(infos[0]) ? std::optional(appOf(infos[0])) : std::nullopt;
    // A window of ours (the pin note, the region picker) is never what the user
    // works in: the application window under it, which had the focus before, is.
    bool managed = false;
    std::vector<xcb_window_t> windows = windowList(atoms_->clientListStacking, &managed);
    std::reverse(windows.begin(), windows.end()); // the list runs bottom to top
    // Walks front to back and takes the first shown, normal, named window of another process.
    for (const Info& info : describe(windows)) {
        if (info.viewable && !info.hidden && info.normal && !(!managed && info.overrideRedirect)
            && info.pid != qint32(::getpid()) && named(info))
            return appOf(info);
    }
    return std::nullopt;
}

// Uses the client list in the window manager's order, giving one App per pid, resolved from that
// pid's first qualifying window.
std::vector<Windows::App> XWindows::runningApps()
{
    std::lock_guard lock(mutex_);
    if (!display())
        return {};
    identity_.refresh();
    bool managed = false;
    const std::vector<xcb_window_t> windows = windowList(atoms_->clientList, &managed);
    std::vector<App> result;
    std::unordered_set<qint32> seen;
    for (const Info& info : describe(windows)) {
        // Without a window manager only shown windows are an application's own.
        if (!info.normal || info.pid == 0 || (!managed && (info.overrideRedirect || !info.viewable)))
            continue;
        if (seen.insert(info.pid).second)
            result.push_back(appOf(info));
    }
    return result;
}

// One XWindows per process, built on the first call; its connection opens only when a query first
// needs it.
Windows& Windows::system()
{
    static XWindows windows;
    return windows;
}
