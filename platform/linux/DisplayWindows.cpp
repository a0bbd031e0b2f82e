/*
 * Finds this process's X11 windows by title, places them, sets their icon and asks them to close,
 * through xcb functions looked up at run time. Each public function that has work opens its own
 * short DisplayConnection and returns without effect when that is not usable. FindOwnWindows
 * collects windows by title and keeps those that the server attributes to this process id; the ids
 * it returns can be handed to PlaceWindows and CloseWindows. Most questions to the server follow
 * one pattern: send a request, wait for its reply, treat a null reply as no answer, and free the
 * reply.
 */
#include "DisplayWindows.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

// The types and signatures only: every function is looked up at run time
// in the xcb that is already loaded, so the program keeps no link to X.
#include <xcb/res.h>
#include <xcb/xcb.h>

namespace platform {

namespace {

// One list drives both the struct fields and the lookups, so a name added here gets its pointer
// and its dlsym together. The entry connect, for example, becomes a field connect that is bound to
// xcb_connect.
#define TESTZBAR_XCB_ENTRIES(X)                                                                                        \
  X(connect)                                                                                                           \
  X(disconnect)                                                                                                        \
  X(connection_has_error)                                                                                              \
  X(get_setup)                                                                                                         \
  X(setup_roots_iterator)                                                                                              \
  X(screen_next)                                                                                                       \
  X(query_tree)                                                                                                        \
  X(query_tree_reply)                                                                                                  \
  X(query_tree_children)                                                                                               \
  X(query_tree_children_length)                                                                                        \
  X(get_property)                                                                                                      \
  X(get_property_reply)                                                                                                \
  X(get_property_value)                                                                                                \
  X(get_property_value_length)                                                                                         \
  X(intern_atom)                                                                                                       \
  X(intern_atom_reply)                                                                                                 \
  X(send_event)                                                                                                        \
  X(get_input_focus)                                                                                                   \
  X(get_input_focus_reply)                                                                                             \
  X(get_geometry)                                                                                                      \
  X(get_geometry_reply)                                                                                                \
  X(configure_window)                                                                                                  \
  X(change_property)                                                                                                   \
  X(get_extension_data)

// The X Resource extension: which client, and so which process, made a
// window.
#define TESTZBAR_XCB_RES_ENTRIES(X)                                                                                    \
  X(query_version)                                                                                                     \
  X(query_version_reply)                                                                                               \
  X(query_client_ids)                                                                                                  \
  X(query_client_ids_reply)                                                                                            \
  X(query_client_ids_ids_iterator)                                                                                     \
  X(client_id_value_next)                                                                                              \
  X(client_id_value_value)                                                                                             \
  X(client_id_value_value_length)

struct XcbFunctions {
// decltype takes the pointer type from the header's declaration without evaluating it, so no
// reference to the symbol reaches the linker.
#define TESTZBAR_XCB_FIELD(name) decltype(&::xcb_##name) name = nullptr;
    TESTZBAR_XCB_ENTRIES(TESTZBAR_XCB_FIELD)
#undef TESTZBAR_XCB_FIELD
    bool Ok = false;
};

// Id is a data symbol, the key that get_extension_data wants, so it is looked up apart from the
// listed functions.
struct XcbResFunctions {
#define TESTZBAR_XCB_RES_FIELD(name) decltype(&::xcb_res_##name) name = nullptr;
    TESTZBAR_XCB_RES_ENTRIES(TESTZBAR_XCB_RES_FIELD)
#undef TESTZBAR_XCB_RES_FIELD
    xcb_extension_t* Id = nullptr;
    bool Ok = false;
};

// Copies the bits of the address, because C++ does not guarantee a cast from an object pointer to
// a function pointer. A missing symbol leaves fn null and gives false.
template <typename F> bool Bind(void* lib, const char* name, F& fn)
{
    void* sym = dlsym(lib, name);
    std::memcpy(&fn, &sym, sizeof fn);
    return sym != nullptr;
}

// Only an xcb that is already loaded: no display connection, no windows.
const XcbFunctions* Xcb()
{
    static XcbFunctions xcb;
    static std::once_flag once;
    // The first call decides for the whole process: the table, filled or not, is not looked up
    // again.
    std::call_once(once, [] {
        // RTLD_NOLOAD gives a handle only when the library is already in the process, else null.
        // The handle is not closed, so the pointers taken from it stay valid.
        void* lib = dlopen("libxcb.so.1", RTLD_NOW | RTLD_NOLOAD);
        if (!lib)
            return;
        bool ok = true;
// Bind stands to the left of &&, so each name is still tried after an earlier one has failed, and
// one failure keeps ok false.
#define TESTZBAR_XCB_BIND(name) ok = Bind(lib, "xcb_" #name, xcb.name) && ok;
        TESTZBAR_XCB_ENTRIES(TESTZBAR_XCB_BIND)
#undef TESTZBAR_XCB_BIND
        xcb.Ok = ok;
    });
    return xcb.Ok ? &xcb : nullptr;
}

// libxcb-res is small and rides on the xcb already loaded: it is loaded
// for the purpose, and only where an xcb is in the process.
const XcbResFunctions* XcbRes()
{
    static XcbResFunctions res;
    static std::once_flag once;
    std::call_once(once, [] {
        if (!Xcb())
            return;
        void* lib = dlopen("libxcb-res.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            return;
        bool ok = true;
#define TESTZBAR_XCB_RES_BIND(name) ok = Bind(lib, "xcb_res_" #name, res.name) && ok;
        TESTZBAR_XCB_RES_ENTRIES(TESTZBAR_XCB_RES_BIND)
#undef TESTZBAR_XCB_RES_BIND
        res.Id = static_cast<xcb_extension_t*>(dlsym(lib, "xcb_res_id"));
        // The extension key is as necessary as the functions, since KnowsOwners passes it on
        // without a test.
        res.Ok = ok && res.Id;
    });
    return res.Ok ? &res : nullptr;
}

// A connection of our own for a moment: usable from any thread, and its
// errors are replies that we drop, not the process-wide Xlib handlers.
class DisplayConnection {
public:
    DisplayConnection() : m_xcb(Xcb())
    {
        if (!m_xcb)
            return;
        int screen = 0;
        // A null name makes xcb use the DISPLAY variable, and screen receives the number of the
        // preferred screen.
        m_conn = m_xcb->connect(nullptr, &screen);
        // xcb_connect does not return null on failure but a connection in an error state, which
        // must still be released with disconnect. Clearing m_conn then keeps the destructor from
        // releasing it twice.
        if (m_xcb->connection_has_error(m_conn)) {
            m_xcb->disconnect(m_conn);
            m_conn = nullptr;
            return;
        }
        xcb_screen_iterator_t it = m_xcb->setup_roots_iterator(m_xcb->get_setup(m_conn));
        // Steps to the preferred screen: for screen 1 the loop advances once and the second root
        // is taken. rem counts the screens left, so a number past the end leaves m_root at 0 and
        // Ok() false.
        for (int i = 0; i < screen && it.rem > 0; ++i)
            m_xcb->screen_next(&it);
        if (it.rem > 0)
            m_root = it.data->root;
    }
    ~DisplayConnection()
    {
        if (m_conn)
            m_xcb->disconnect(m_conn);
    }
    DisplayConnection(const DisplayConnection&) = delete;
    DisplayConnection& operator=(const DisplayConnection&) = delete;

    // The methods below use the connection and the root without testing them, so a caller asks
    // this first.
    bool Ok() const { return m_conn && m_root; }

    std::vector<xcb_window_t> Children(xcb_window_t window)
    {
        std::vector<xcb_window_t> out;
        // A window can vanish between being listed and being asked about. The reply is then null,
        // the null error argument discards the error, and the window counts as having no children.
        xcb_query_tree_reply_t* reply = m_xcb->query_tree_reply(m_conn, m_xcb->query_tree(m_conn, window), nullptr);
        if (!reply)
            return out;
        const xcb_window_t* kids = m_xcb->query_tree_children(reply);
        // The child array lies inside the reply, so it is copied out before the reply is freed.
        out.assign(kids, kids + m_xcb->query_tree_children_length(reply));
        std::free(reply);
        return out;
    }

    // Top-level windows with this title, also when a window manager has
    // framed them (one level further down).
    std::vector<xcb_window_t> Find(const std::string& title)
    {
        std::vector<xcb_window_t> candidates = Children(m_root);
        // Fixed before the loop appends to the same vector, so only the root's direct children are
        // expanded and the search stops one level below them.
        const std::size_t top = candidates.size();
        for (std::size_t i = 0; i < top; ++i)
            for (xcb_window_t kid : Children(candidates[i]))
                candidates.push_back(kid);
        // All requests go out before the first reply is awaited, so many windows cost about one
        // round trip instead of one each. cookies[i] belongs to candidates[i].
        std::vector<xcb_get_property_cookie_t> cookies;
        cookies.reserve(candidates.size());
        // The length counts 32-bit units, so 256 fetches up to 1024 bytes, and a title argument
        // longer than that cannot match. A name stored under a type other than STRING comes back
        // without its bytes.
        for (xcb_window_t w : candidates)
            cookies.push_back(m_xcb->get_property(m_conn, 0, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 256));
        std::vector<xcb_window_t> found;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            xcb_get_property_reply_t* reply = m_xcb->get_property_reply(m_conn, cookies[i], nullptr);
            if (!reply)
                continue;
            const int length = m_xcb->get_property_value_length(reply);
            const char* value = static_cast<const char*>(m_xcb->get_property_value(reply));
            // The value has no terminating null, so the length from the reply bounds the string;
            // the comparison is byte for byte.
            if (length >= 0 && title == std::string(value, static_cast<std::size_t>(length)))
                found.push_back(candidates[i]);
            std::free(reply);
        }
        return found;
    }

    // Whether the server can tell the process behind a window: the X
    // Resource extension 1.2, whose client-id query gives a local client's
    // process id.
    bool KnowsOwners()
    {
        // MadeBy uses this pointer without a test, so a false result here has to stop the caller,
        // as it does in FindOwnWindows.
        m_res = XcbRes();
        if (!m_res)
            return false;
        // This reply belongs to xcb's cache for the connection and must not be freed, unlike the
        // version reply below.
        const xcb_query_extension_reply_t* ext = m_xcb->get_extension_data(m_conn, m_res->Id);
        // xcb shuts down a connection on which a request for an absent extension is sent, so
        // presence is checked before the version is asked.
        if (!ext || !ext->present)
            return false;
        xcb_res_query_version_reply_t* version =
            m_res->query_version_reply(m_conn, m_res->query_version(m_conn, 1, 2), nullptr);
        if (!version)
            return false;
        // Version 1.1 fails, while 1.2 and 2.0 pass.
        const bool ok = version->server_major > 1 || (version->server_major == 1 && version->server_minor >= 2);
        std::free(version);
        return ok;
    }

    // Those of the windows that a client of this process made. A client
    // whose process the server does not know (a remote one, one in another
    // process namespace) is not ours. After KnowsOwners().
    std::vector<xcb_window_t> MadeBy(const std::vector<xcb_window_t>& windows, std::uint32_t pid)
    {
        std::vector<xcb_res_query_client_ids_cookie_t> cookies;
        cookies.reserve(windows.size());
        // The window id stands for its client: the extension accepts any resource id and resolves
        // it to the client that owns it. As in Find, the requests are sent together and the
        // replies read in the same order.
        for (xcb_window_t w : windows) {
            const xcb_res_client_id_spec_t spec{w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
            cookies.push_back(m_res->query_client_ids(m_conn, 1, &spec));
        }
        std::vector<xcb_window_t> own;
        for (std::size_t i = 0; i < windows.size(); ++i) {
            xcb_res_query_client_ids_reply_t* reply = m_res->query_client_ids_reply(m_conn, cookies[i], nullptr);
            if (!reply)
                continue;
            bool ours = false;
            for (xcb_res_client_id_value_iterator_t it = m_res->query_client_ids_ids_iterator(reply); it.rem > 0;
                 m_res->client_id_value_next(&it)) {
                // The mask tells whether this entry carries a process id, and the length, counted
                // in 32-bit words, is checked before the first word is read.
                if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
                    m_res->client_id_value_value_length(it.data) >= 1)
                    ours = ours || m_res->client_id_value_value(it.data)[0] == pid;
            }
            std::free(reply);
            if (ours)
                own.push_back(windows[i]);
        }
        return own;
    }

    // As a window manager's close button: WM_DELETE_WINDOW.
    void Close(const std::vector<xcb_window_t>& windows)
    {
        const xcb_atom_t protocols = Atom("WM_PROTOCOLS");
        const xcb_atom_t deleteWindow = Atom("WM_DELETE_WINDOW");
        if (!protocols || !deleteWindow)
            return;
        for (xcb_window_t w : windows) {
            // send_event always takes the 32 bytes of an event.
            xcb_client_message_event_t message{};
            // The layout is the one ICCCM sets for window protocols: WM_PROTOCOLS as the message
            // type, the protocol wanted in data32[0] and a timestamp in data32[1]. It is a
            // request, so the receiving program decides whether the window closes.
            message.response_type = XCB_CLIENT_MESSAGE;
            message.format = 32;
            message.window = w;
            message.type = protocols;
            message.data.data32[0] = deleteWindow;
            message.data.data32[1] = XCB_CURRENT_TIME;
            // With an empty event mask the server delivers the event to the client that created
            // the window, whatever events that client has selected.
            m_xcb->send_event(m_conn, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
        }
        // A round trip before the disconnect, as XSync does: a server that
        // sees the connection closed before it has read the requests drops
        // them unread, and the close would be lost now and then (on a busy
        // server, nearly always).
        std::free(m_xcb->get_input_focus_reply(m_conn, m_xcb->get_input_focus(m_conn), nullptr));
    }

    // A window manager that has said so and is still there.
    bool WindowManagerRuns()
    {
        const xcb_atom_t check = Atom("_NET_SUPPORTING_WM_CHECK");
        if (!check)
            return false;
        // The root names a window kept by the manager, and that window must carry the same
        // property naming itself. An id left on the root by a manager that has ended fails the
        // second test, because its window no longer exists or does not name itself.
        const xcb_window_t named = WindowProperty(m_root, check);
        return named && WindowProperty(named, check) == named;
    }

    // Sets the icon on each window and, only when move is true, also positions it. A window that
    // gives no geometry is skipped and the rest are still handled.
    void Place(const std::vector<xcb_window_t>& windows, const WindowPlace& place, bool move,
               const std::vector<std::uint32_t>& icon)
    {
        // An empty icon leaves the atom at NONE, so the property is not written and the window
        // keeps the icon it has.
        const xcb_atom_t iconAtom = icon.empty() ? xcb_atom_t(XCB_ATOM_NONE) : Atom("_NET_WM_ICON");
        for (xcb_window_t w : windows) {
            if (iconAtom)
                m_xcb->change_property(m_conn, XCB_PROP_MODE_REPLACE, w, iconAtom, XCB_ATOM_CARDINAL, 32,
                                       static_cast<std::uint32_t>(icon.size()), icon.data());
            if (!move)
                continue;
            xcb_get_geometry_reply_t* geometry =
                m_xcb->get_geometry_reply(m_conn, m_xcb->get_geometry(m_conn, w), nullptr);
            if (!geometry)
                continue;
            // X reports the size without the border, while a window's position is that of its
            // outer corner, so the border is added on both sides: a width of 400 with a border of
            // 2 is placed as 404.
            const int border = 2 * geometry->border_width;
            const ScreenPoint at = PlaceBeside(geometry->width + border, geometry->height + border, place);
            std::free(geometry);
            // The request carries coordinates as unsigned words. The cast keeps the bits of a
            // negative one, as on a screen area that starts left of the origin: -10 travels as
            // 4294967286.
            const std::uint32_t values[] = {static_cast<std::uint32_t>(at.X), static_cast<std::uint32_t>(at.Y)};
            m_xcb->configure_window(m_conn, w, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
        }
        // Done before the disconnect, as in Close.
        std::free(m_xcb->get_input_focus_reply(m_conn, m_xcb->get_input_focus(m_conn), nullptr));
    }

private:
    // A property that holds one window, or 0.
    xcb_window_t WindowProperty(xcb_window_t window, xcb_atom_t property)
    {
        xcb_get_property_reply_t* reply = m_xcb->get_property_reply(
            m_conn, m_xcb->get_property(m_conn, 0, window, property, XCB_ATOM_WINDOW, 0, 1), nullptr);
        if (!reply)
            return 0;
        xcb_window_t value = 0;
        // Exactly one 32-bit item is accepted; an absent property or one of another type or format
        // yields 0, which callers read as no window.
        if (reply->format == 32 && m_xcb->get_property_value_length(reply) == 4)
            std::memcpy(&value, m_xcb->get_property_value(reply), sizeof value);
        std::free(reply);
        return value;
    }

    // The 0 passed for only_if_exists makes the server create an unknown name, so XCB_ATOM_NONE
    // comes back only when the request itself fails. Each call costs a round trip.
    xcb_atom_t Atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply = m_xcb->intern_atom_reply(
            m_conn, m_xcb->intern_atom(m_conn, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        if (!reply)
            return XCB_ATOM_NONE;
        const xcb_atom_t atom = reply->atom;
        std::free(reply);
        return atom;
    }

    // Null when no complete xcb table could be bound; m_conn then stays null as well, so Ok() is
    // false and the destructor does nothing.
    const XcbFunctions* m_xcb;
    const XcbResFunctions* m_res = nullptr;
    xcb_connection_t* m_conn = nullptr;
    xcb_window_t m_root = 0;
};

// Close hands this struct to send_event as raw bytes, so a smaller one would be read past its end.
static_assert(sizeof(xcb_client_message_event_t) == 32);

} // namespace

// An empty result has several causes, and ownerUnknown separates one of them: it is true only when
// windows with the title exist but the server cannot tell whose they are. With no display or no
// such title it stays false. The pointer is written at once and must not be null.
std::vector<DisplayWindow> FindOwnWindows(const std::string& title, bool* ownerUnknown)
{
    *ownerUnknown = false;
    DisplayConnection display;
    if (!display.Ok())
        return {};
    std::vector<xcb_window_t> titled = display.Find(title);
    // Leaving here also avoids loading libxcb-res while no window carries the title.
    if (titled.empty())
        return {};
    if (!display.KnowsOwners()) {
        *ownerUnknown = true;
        return {};
    }
    return display.MadeBy(titled, static_cast<std::uint32_t>(getpid()));
}

void PlaceWindows(const std::vector<DisplayWindow>& windows, const WindowPlace& place,
                  const std::vector<std::uint32_t>& icon)
{
    if (windows.empty())
        return;
    DisplayConnection display;
    if (!display.Ok())
        return;
    // Windows are moved only when the place is known and no window manager runs, since a manager
    // handles positions itself; the icon is set in either case. Known() stands first, so an
    // unknown place saves the round trips of the manager check.
    display.Place(windows, place, place.Known() && !display.WindowManagerRuns(), icon);
}

void CloseWindows(const std::vector<DisplayWindow>& windows)
{
    // An empty list returns before a connection to the display is opened.
    if (windows.empty())
        return;
    DisplayConnection display;
    if (display.Ok())
        display.Close(windows);
}

} // namespace platform
