/*
 * Opens an X connection through xcb, finds the screen that the display name selects, and answers
 * questions about that screen: the monitors RandR reports, atoms looked up by name, and readable
 * text for X errors. The constructor either leaves a connected object with a screen or disconnects
 * and throws a CaptureError of kind noDisplay. checkAlive turns a broken connection into that same
 * error. KeptDisplay holds one XDisplay across calls and replaces it once its connection has
 * failed; it reports the reason through an optional string instead of throwing.
 */
#include "platform/linux/XDisplay.h"

#include "platform/CaptureError.h"

#include <QByteArray>
#include <cstring>
#include <iterator>
#include <xcb/randr.h>

namespace {

// An empty name means DISPLAY was unset; when WAYLAND_DISPLAY is set as well, the message points
// at a Wayland session without XWayland rather than a missing X server.
QString openError(const QString& name)
{
    if (name.isEmpty()) {
        if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            return QStringLiteral("no X display: this Wayland session has no XWayland (DISPLAY is not set)");
        return QStringLiteral("no X display (DISPLAY is not set)");
    }
    return QStringLiteral("cannot open the X display \"%1\"").arg(name);
}

} // namespace

XDisplay::XDisplay(const QString& name)
{
    // An empty name falls back to DISPLAY, so the name quoted in every error below is the one
    // actually tried.
    const QString shown = name.isEmpty() ? qEnvironmentVariable("DISPLAY") : name;
    if (shown.isEmpty())
        throw CaptureError(openError({}), CaptureError::Kind::noDisplay);
    const QByteArray raw = shown.toLocal8Bit();
    int screenNumber = 0;
    // xcb_connect returns a connection object even when it fails, so the error has to be checked
    // and the object still disconnected. screenNumber comes from the name: ":0.1" gives 1.
    c_ = xcb_connect(raw.constData(), &screenNumber);
    if (xcb_connection_has_error(c_)) {
        xcb_disconnect(c_);
        c_ = nullptr;
        throw CaptureError(openError(shown), CaptureError::Kind::noDisplay);
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
    // Steps through the setup's list of root screens to the chosen one; if the list runs out
    // first, rem is 0.
    for (int i = 0; it.rem > 0 && i < screenNumber; ++i)
        xcb_screen_next(&it);
    if (it.rem == 0) {
        xcb_disconnect(c_);
        c_ = nullptr;
        throw CaptureError(QStringLiteral("the X display \"%1\" has no screen %2").arg(shown).arg(screenNumber),
                           CaptureError::Kind::noDisplay);
    }
    screen_ = it.data;
    // A name beginning with ':' or "unix" uses a local socket; XGrabber tries shared memory only
    // when this is set.
    local_ = shown.startsWith(u':') || shown.startsWith(QStringLiteral("unix"));
}

XDisplay::~XDisplay()
{
    if (c_)
        xcb_disconnect(c_);
}

void XDisplay::checkAlive() const
{
    if (xcb_connection_has_error(c_))
        throw CaptureError(QStringLiteral("lost the connection to the X display"), CaptureError::Kind::noDisplay);
}

xcb_atom_t XDisplay::atom(const char* name, bool create)
{
    // only_if_exists is the inverse of create, so with create false a name nobody has interned
    // yields XCB_ATOM_NONE instead of a new atom; a failed request yields XCB_ATOM_NONE too.
    XReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, create ? 0 : 1, uint16_t(strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::vector<CaptureDisplay> XDisplay::outputs()
{
    checkAlive();
    std::vector<CaptureDisplay> result;
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c_, &xcb_randr_id);
    XReply<xcb_randr_query_version_reply_t> version;
    if (randr && randr->present)
        version.reset(xcb_randr_query_version_reply(c_, xcb_randr_query_version(c_, 1, 3), nullptr));
    // Outputs and the primary one need RandR 1.3.
    if (version && (version->major_version > 1 || version->minor_version >= 3)) {
        // If this request fails, primary stays empty and no output is flagged primary.
        XReply<xcb_randr_get_output_primary_reply_t> primary(
            xcb_randr_get_output_primary_reply(c_, xcb_randr_get_output_primary(c_, root()), nullptr));
        XReply<xcb_randr_get_screen_resources_current_reply_t> resources(
            xcb_randr_get_screen_resources_current_reply(c_, xcb_randr_get_screen_resources_current(c_, root()),
                                                         nullptr));
        if (resources) {
            const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(resources.get());
            const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
            for (int i = 0; i < count; ++i) {
                XReply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
                    c_, xcb_randr_get_output_info(c_, outputs[i], resources->config_timestamp), nullptr));
                // Disconnected outputs and outputs with no CRTC driving them show nothing and are
                // skipped.
                if (!info || info->connection != XCB_RANDR_CONNECTION_CONNECTED || info->crtc == XCB_NONE)
                    continue;
                XReply<xcb_randr_get_crtc_info_reply_t> crtc(
                    xcb_randr_get_crtc_info_reply(c_,
                                                  xcb_randr_get_crtc_info(c_, info->crtc, resources->config_timestamp),
                                                  nullptr));
                if (!crtc || crtc->width == 0 || crtc->height == 0)
                    continue;
                // The RandR name is not NUL-terminated, so its length is passed along with it.
                const auto* name = reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get()));
                CaptureDisplay display{
                    .name = QString::fromUtf8(name, xcb_randr_get_output_info_name_length(info.get())),
                    .geometry = QRect(crtc->x, crtc->y, crtc->width, crtc->height),
                    .primary = primary && primary->output == outputs[i],
                };
                result.push_back(display);
            }
        }
    }
    // A broken connection makes the requests above return empty replies; checking again here
    // raises that as an error instead of reporting the fallback screen.
    checkAlive();
    // Without RandR 1.3, or without any active output, the whole root screen is reported as a
    // single primary display called "screen".
    if (result.empty())
        result.push_back({.name = QStringLiteral("screen"),
                          .geometry = QRect(0, 0, screen_->width_in_pixels, screen_->height_in_pixels),
                          .primary = true});
    return result;
}

QString XDisplay::describe(const xcb_generic_error_t* error)
{
    // Indexed by core X error code. Extension codes fall past the end and are shown as "error"
    // with their number.
    static const char* const names[] = {"Success",   "BadRequest", "BadValue",         "BadWindow", "BadPixmap",
                                        "BadAtom",   "BadCursor",  "BadFont",          "BadMatch",  "BadDrawable",
                                        "BadAccess", "BadAlloc",   "BadColormap",      "BadGC",     "BadIDChoice",
                                        "BadName",   "BadLength",  "BadImplementation"};
    const int code = error->error_code;
    const QString name = code < int(std::size(names)) ? QString::fromLatin1(names[code]) : QStringLiteral("error");
    // Code 3 in request 73, for example, reads "X error BadWindow (3) in request 73".
    return QStringLiteral("X error %1 (%2) in request %3").arg(name).arg(code).arg(error->major_code);
}

// Reconnects when no display is held or the held connection has broken. A failed open returns
// nullptr and, when why is given, stores the reason there.
XDisplay* KeptDisplay::get(QString* why)
{
    try {
        if (display_ && xcb_connection_has_error(display_->connection()))
            display_.reset();
        if (!display_)
            display_ = std::make_unique<XDisplay>();
    } catch (const CaptureError& e) {
        if (why)
            *why = QString::fromUtf8(e.what());
        return nullptr;
    }
    return display_.get();
}
