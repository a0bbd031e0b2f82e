#include "LibraryHold.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#ifndef _WIN32
#  include <dirent.h>
#  include <dlfcn.h>
#  include <poll.h>
#  include <sys/stat.h>
#  include <sys/sysmacros.h>
#  include <unistd.h>

#  include <cstring>
#endif

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

struct LibraryHold::State {
    std::string Title;
    std::vector<int> FdsBefore;
    std::vector<std::uint32_t> WindowsBefore;
    // Written before registration, read by the main thread while listed.
    std::vector<int> Devices;
    std::vector<std::uint32_t> Windows;
    Clock::time_point FailingSince{};
    bool Failing = false;
    std::atomic<bool> Lost{false};
    bool Opening = false;
};

namespace {

std::mutex gOpenLock;  // one hold between BeginOpen and EndOpen
std::mutex gHoldsLock; // the list, and everything the main thread reads of a hold
std::vector<std::shared_ptr<LibraryHold::State>> gHolds;
std::atomic<void (*)()> gOnDeviceHeld{nullptr};

#ifndef _WIN32

// ---- the display, through the xcb library that the toolkit has loaded ----
// Our own declarations of the few xcb calls used: no build dependency, and
// nothing at all where no X connection is in the process.

struct xcb_connection_t;
struct XcbCookie {
    unsigned int sequence;
};
struct XcbScreen {
    std::uint32_t root;
};
struct XcbScreenIterator {
    XcbScreen* data;
    int rem;
    int index;
};
struct XcbGenericError;
struct XcbClientMessage {
    std::uint8_t response_type;
    std::uint8_t format;
    std::uint16_t sequence;
    std::uint32_t window;
    std::uint32_t type;
    std::uint32_t data32[5];
};
static_assert(sizeof(XcbClientMessage) == 32);
struct XcbInternAtomReply {
    std::uint8_t response_type, pad0;
    std::uint16_t sequence;
    std::uint32_t length;
    std::uint32_t atom;
};

constexpr std::uint8_t kClientMessage = 33;
constexpr std::uint32_t kAtomString = 31;
constexpr std::uint32_t kAtomWmName = 39;

struct XcbFunctions {
    xcb_connection_t* (*connect)(const char*, int*);
    void (*disconnect)(xcb_connection_t*);
    int (*connection_has_error)(xcb_connection_t*);
    const void* (*get_setup)(xcb_connection_t*);
    XcbScreenIterator (*setup_roots_iterator)(const void*);
    XcbCookie (*query_tree)(xcb_connection_t*, std::uint32_t);
    void* (*query_tree_reply)(xcb_connection_t*, XcbCookie, XcbGenericError**);
    std::uint32_t* (*query_tree_children)(const void*);
    int (*query_tree_children_length)(const void*);
    XcbCookie (*get_property)(xcb_connection_t*, std::uint8_t, std::uint32_t, std::uint32_t, std::uint32_t,
                            std::uint32_t, std::uint32_t);
    void* (*get_property_reply)(xcb_connection_t*, XcbCookie, XcbGenericError**);
    void* (*get_property_value)(const void*);
    int (*get_property_value_length)(const void*);
    XcbCookie (*intern_atom)(xcb_connection_t*, std::uint8_t, std::uint16_t, const char*);
    XcbInternAtomReply* (*intern_atom_reply)(xcb_connection_t*, XcbCookie, XcbGenericError**);
    XcbCookie (*send_event)(xcb_connection_t*, std::uint8_t, std::uint32_t, std::uint32_t, const char*);
    XcbCookie (*get_input_focus)(xcb_connection_t*);
    void* (*get_input_focus_reply)(xcb_connection_t*, XcbCookie, XcbGenericError**);
    bool Ok = false;
};

template <typename F>
bool Bind(void* lib, const char* name, F& fn)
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
    std::call_once(once, [] {
        void* lib = dlopen("libxcb.so.1", RTLD_NOW | RTLD_NOLOAD);
        if (!lib)
            return;
        xcb.Ok = Bind(lib, "xcb_connect", xcb.connect) && Bind(lib, "xcb_disconnect", xcb.disconnect) &&
                 Bind(lib, "xcb_connection_has_error", xcb.connection_has_error) &&
                 Bind(lib, "xcb_get_setup", xcb.get_setup) &&
                 Bind(lib, "xcb_setup_roots_iterator", xcb.setup_roots_iterator) &&
                 Bind(lib, "xcb_query_tree", xcb.query_tree) &&
                 Bind(lib, "xcb_query_tree_reply", xcb.query_tree_reply) &&
                 Bind(lib, "xcb_query_tree_children", xcb.query_tree_children) &&
                 Bind(lib, "xcb_query_tree_children_length", xcb.query_tree_children_length) &&
                 Bind(lib, "xcb_get_property", xcb.get_property) &&
                 Bind(lib, "xcb_get_property_reply", xcb.get_property_reply) &&
                 Bind(lib, "xcb_get_property_value", xcb.get_property_value) &&
                 Bind(lib, "xcb_get_property_value_length", xcb.get_property_value_length) &&
                 Bind(lib, "xcb_intern_atom", xcb.intern_atom) &&
                 Bind(lib, "xcb_intern_atom_reply", xcb.intern_atom_reply) &&
                 Bind(lib, "xcb_send_event", xcb.send_event) &&
                 Bind(lib, "xcb_get_input_focus", xcb.get_input_focus) &&
                 Bind(lib, "xcb_get_input_focus_reply", xcb.get_input_focus_reply);
    });
    return xcb.Ok ? &xcb : nullptr;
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
        m_conn = m_xcb->connect(nullptr, &screen);
        if (m_xcb->connection_has_error(m_conn)) {
            m_xcb->disconnect(m_conn);
            m_conn = nullptr;
            return;
        }
        XcbScreenIterator it = m_xcb->setup_roots_iterator(m_xcb->get_setup(m_conn));
        for (int i = 0; i < screen && it.rem > 0; ++i) {
            ++it.data;
            --it.rem;
        }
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

    bool Ok() const { return m_conn && m_root; }

    std::vector<std::uint32_t> Children(std::uint32_t window)
    {
        std::vector<std::uint32_t> out;
        void* reply = m_xcb->query_tree_reply(m_conn, m_xcb->query_tree(m_conn, window), nullptr);
        if (!reply)
            return out;
        const std::uint32_t* kids = m_xcb->query_tree_children(reply);
        out.assign(kids, kids + m_xcb->query_tree_children_length(reply));
        std::free(reply);
        return out;
    }

    // Top-level windows with this title, also when a window manager has
    // framed them (one level further down).
    std::vector<std::uint32_t> Find(const std::string& title)
    {
        std::vector<std::uint32_t> candidates = Children(m_root);
        const std::size_t top = candidates.size();
        for (std::size_t i = 0; i < top; ++i)
            for (std::uint32_t kid : Children(candidates[i]))
                candidates.push_back(kid);
        std::vector<XcbCookie> cookies;
        cookies.reserve(candidates.size());
        for (std::uint32_t w : candidates)
            cookies.push_back(m_xcb->get_property(m_conn, 0, w, kAtomWmName, kAtomString, 0, 256));
        std::vector<std::uint32_t> found;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            void* reply = m_xcb->get_property_reply(m_conn, cookies[i], nullptr);
            if (!reply)
                continue;
            const int length = m_xcb->get_property_value_length(reply);
            const char* value = static_cast<const char*>(m_xcb->get_property_value(reply));
            if (length >= 0 && title == std::string(value, static_cast<std::size_t>(length)))
                found.push_back(candidates[i]);
            std::free(reply);
        }
        return found;
    }

    // As a window manager's close button: WM_DELETE_WINDOW.
    void Close(const std::vector<std::uint32_t>& windows)
    {
        const std::uint32_t protocols = Atom("WM_PROTOCOLS");
        const std::uint32_t deleteWindow = Atom("WM_DELETE_WINDOW");
        if (!protocols || !deleteWindow)
            return;
        for (std::uint32_t w : windows) {
            XcbClientMessage message{};
            message.response_type = kClientMessage;
            message.format = 32;
            message.window = w;
            message.type = protocols;
            message.data32[0] = deleteWindow;
            message.data32[1] = 0; // CurrentTime
            m_xcb->send_event(m_conn, 0, w, 0, reinterpret_cast<const char*>(&message));
        }
        // A round trip before the disconnect, as XSync: a server that sees
        // the connection closed before it has read the requests drops them
        // unread, and the close would be lost now and then (always, on a
        // busy server).
        std::free(m_xcb->get_input_focus_reply(m_conn, m_xcb->get_input_focus(m_conn), nullptr));
    }

private:
    std::uint32_t Atom(const char* name)
    {
        XcbInternAtomReply* reply = m_xcb->intern_atom_reply(
            m_conn, m_xcb->intern_atom(m_conn, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        if (!reply)
            return 0;
        const std::uint32_t atom = reply->atom;
        std::free(reply);
        return atom;
    }

    const XcbFunctions* m_xcb;
    xcb_connection_t* m_conn = nullptr;
    std::uint32_t m_root = 0;
};

std::vector<std::uint32_t> FindWindows(const std::string& title)
{
    DisplayConnection display;
    return display.Ok() ? display.Find(title) : std::vector<std::uint32_t>{};
}

void CloseWindows(const std::vector<std::uint32_t>& windows)
{
    if (windows.empty())
        return;
    DisplayConnection display;
    if (display.Ok())
        display.Close(windows);
}

// ---- video devices --------------------------------------------------------

// A device that reports a hang-up or an error for this long is gone.
constexpr auto kLostAfter = std::chrono::milliseconds(400);

std::vector<int> OpenFds()
{
    std::vector<int> fds;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return fds;
    const int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && fd != own)
            fds.push_back(static_cast<int>(fd));
    }
    closedir(dir);
    std::sort(fds.begin(), fds.end());
    return fds;
}

bool IsVideoDevice(int fd)
{
    constexpr unsigned kVideoMajor = 81; // V4L2's character devices
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == kVideoMajor;
}

// Whether a device reports a hang-up or an error now, without waiting.
bool Failing(const std::vector<int>& fds)
{
    std::vector<pollfd> polled;
    for (int fd : fds)
        polled.push_back(pollfd{fd, 0, 0});
    if (polled.empty() || poll(polled.data(), polled.size(), 0) <= 0)
        return false;
    return std::any_of(polled.begin(), polled.end(),
                       [](const pollfd& p) { return (p.revents & (POLLERR | POLLHUP)) != 0; });
}

int OnXIOError(void*)
{
    EndForLostDisplay("testzbar: the connection to the X display was lost\n");
}

#endif // !_WIN32

std::atomic<bool> gEnding{false};
std::atomic<bool> gNormalEnd{false};

void OnExit()
{
    // exit() called for us, as the toolkit does when its display goes: end
    // here, before the exit handlers pull everything from under a worker.
    // The toolkit has said why.
    if (!gNormalEnd.load())
        EndForLostDisplay(nullptr);
}

} // namespace

void EndForLostDisplay(const char* line)
{
    if (gEnding.exchange(true)) {
        // Another thread is ending the process right now.
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
    if (line) {
        std::fputs(line, stderr);
        std::fflush(stderr);
    }
    std::_Exit(1);
}

LibraryHold::LibraryHold(std::string windowTitle) : m_state(std::make_shared<State>())
{
    m_state->Title = std::move(windowTitle);
}

LibraryHold::~LibraryHold()
{
    if (m_state->Opening)
        EndOpen();
    Release();
}

void LibraryHold::BeginOpen()
{
    gOpenLock.lock();
    m_state->Opening = true;
#ifndef _WIN32
    m_state->FdsBefore = OpenFds();
    m_state->WindowsBefore = FindWindows(m_state->Title);
#endif
}

void LibraryHold::EndOpen()
{
    if (!m_state->Opening)
        return;
#ifndef _WIN32
    EndProgramOnLostDisplay();
    std::vector<int> devices;
    for (int fd : OpenFds())
        if (!std::binary_search(m_state->FdsBefore.begin(), m_state->FdsBefore.end(), fd) && IsVideoDevice(fd))
            devices.push_back(fd);
    std::vector<std::uint32_t> windows;
    for (std::uint32_t w : FindWindows(m_state->Title))
        if (std::find(m_state->WindowsBefore.begin(), m_state->WindowsBefore.end(), w) ==
            m_state->WindowsBefore.end())
            windows.push_back(w);
    {
        std::lock_guard lock(gHoldsLock);
        m_state->Devices = std::move(devices);
        m_state->Windows = std::move(windows);
        gHolds.push_back(m_state);
    }
    if (!m_state->Devices.empty())
        if (void (*started)() = gOnDeviceHeld.load())
            started();
#endif
    m_state->Opening = false;
    gOpenLock.unlock();
}

void LibraryHold::Release()
{
    std::lock_guard lock(gHoldsLock);
    gHolds.erase(std::remove(gHolds.begin(), gHolds.end(), m_state), gHolds.end());
    m_state->Devices.clear();
    m_state->Windows.clear();
}

bool LibraryHold::DeviceLost() const { return m_state->Lost.load(); }

void CloseLibraryWindows()
{
#ifndef _WIN32
    std::lock_guard lock(gHoldsLock);
    std::vector<std::uint32_t> windows;
    for (const auto& hold : gHolds)
        windows.insert(windows.end(), hold->Windows.begin(), hold->Windows.end());
    CloseWindows(windows);
#endif
}

void SetOnDeviceHeld(void (*started)()) { gOnDeviceHeld.store(started); }

bool CheckLibraryDevices()
{
#ifdef _WIN32
    return false;
#else
    std::lock_guard lock(gHoldsLock);
    const Clock::time_point now = Clock::now();
    bool devices = false;
    for (const auto& hold : gHolds) {
        devices = devices || !hold->Devices.empty();
        if (!Failing(hold->Devices)) {
            hold->Failing = false;
            continue;
        }
        if (!hold->Failing) {
            hold->Failing = true;
            hold->FailingSince = now;
        }
        if (now - hold->FailingSince >= kLostAfter) {
            hold->Lost.store(true);
            // Again at each check, should the library have missed one.
            CloseWindows(hold->Windows);
        }
    }
    return devices;
#endif
}

void EndProgramOnLostDisplay()
{
    static std::once_flag atExit;
    std::call_once(atExit, [] {
        std::atexit(OnExit);
#ifndef _WIN32
        // A write to a display that has gone must fail, not kill the
        // process with SIGPIPE: the failure is then told as the loss.
        std::signal(SIGPIPE, SIG_IGN);
#endif
    });
#ifndef _WIN32
    // Xlib's handler is process-wide: it serves the toolkit's connection
    // and a library's own alike. Only an Xlib already in the process.
    void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!lib)
        return;
    using Handler = int (*)(void*);
    Handler (*setHandler)(Handler) = nullptr;
    if (Bind(lib, "XSetIOErrorHandler", setHandler))
        setHandler(OnXIOError);
    dlclose(lib);
#endif
}

void NormalProgramEnd() { gNormalEnd.store(true); }

} // namespace platform
