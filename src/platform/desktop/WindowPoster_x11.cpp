/*
 * Lists other programs' top-level X windows with their titles and visibility, and posts a client
 * message to any one of them. Each poster keeps one xcb connection, the root window of its screen
 * and five interned atoms. Both public calls first run Connect, which opens the connection on
 * first use and opens a new one after it broke. Listing takes the stacking order, puts the topmost
 * window first, maps each frame to the client window that carries WM_STATE, and then reads that
 * window's title and state.
 */
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/desktop/WindowPoster.h"

namespace plat {

namespace {

// WM_STATE values (ICCCM): a window the window manager manages, shown or iconified.
constexpr uint32_t kNormalState = 1;
constexpr uint32_t kIconicState = 3;

// A Latin-1 byte is its own code point, so a byte from 0x80 up takes two UTF-8 bytes: 0xE9 becomes
// 0xC3 (0xC0|3) followed by 0xA9 (0x80|0x29).
std::string Latin1ToUtf8(const char* text, size_t len) {
    std::string out;
    for (size_t i = 0; i < len; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Talks to the X server named by $DISPLAY. The connection is made on first use and made
// again after it broke; without $DISPLAY nothing is tried, so nothing can block.
class X11WindowPoster : public WindowPoster {
  public:
    // Disconnect also accepts a poster that never connected.
    ~X11WindowPoster() override { Disconnect(); }

    std::vector<Window> TopLevelWindows() override {
        std::vector<Window> windows;
        if (!Connect())
            return windows;
        for (xcb_window_t top : StackingFromTop()) {
            xcb_window_t client = ClientOf(top);
            // The handle stored is the client window, not its frame, so a later Post goes to the
            // program's own window.
            windows.push_back({client, Title(client), IsVisible(client)});
        }
        return windows;
    }

    bool Post(uint64_t handle, uint32_t msg, uint64_t wParam, int64_t lParam) override {
        // X window identifiers are 32 bits wide, so a handle of 0 or one above UINT32_MAX cannot
        // name a window and nothing is sent.
        if (!Connect() || handle == 0 || handle > UINT32_MAX)
            return false;
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = static_cast<xcb_window_t>(handle);
        event.type = m_messageAtom;
        // Each 64-bit value is split into low and high halves through its unsigned bit pattern: a
        // wParam of 0x100000002 gives 2 and then 1, and an lParam of -1 gives 0xFFFFFFFF in both
        // halves.
        const auto l = static_cast<uint64_t>(lParam);
        event.data.data32[0] = msg;
        event.data.data32[1] = static_cast<uint32_t>(wParam);
        event.data.data32[2] = static_cast<uint32_t>(wParam >> 32);
        event.data.data32[3] = static_cast<uint32_t>(l);
        event.data.data32[4] = static_cast<uint32_t>(l >> 32);
        // An empty event mask delivers the event to the program that created the window.
        xcb_void_cookie_t cookie =
            xcb_send_event_checked(m_conn, 0, event.window, XCB_EVENT_MASK_NO_EVENT,
                                   reinterpret_cast<const char*>(&event));
        // A checked send followed by xcb_request_check waits for the server, so a window that does
        // not exist shows up here as an error and Post returns false.
        xcb_generic_error_t* error = xcb_request_check(m_conn, cookie);
        std::free(error);
        return error == nullptr && !xcb_connection_has_error(m_conn);
    }

  private:
    bool Connect() {
        // A live connection is reused; a broken one is dropped before a new one is tried.
        if (m_conn && !xcb_connection_has_error(m_conn))
            return true;
        Disconnect();
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display)
            return false;
        int screenNumber = 0;
        // xcb_connect reports failure through xcb_connection_has_error rather than by returning
        // null, which is why the result is tested that way.
        m_conn = xcb_connect(display, &screenNumber);
        if (xcb_connection_has_error(m_conn)) {
            Disconnect();
            return false;
        }
        // screenNumber is the screen named by $DISPLAY (":0.1" gives 1). The roots iterator is
        // stepped that many times, and a screen the server does not have makes the connect fail.
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_conn));
        for (int i = 0; i < screenNumber && it.rem; ++i)
            xcb_screen_next(&it);
        if (!it.rem) {
            Disconnect();
            return false;
        }
        m_root = it.data->root;
        const char* names[] = {"_NET_CLIENT_LIST_STACKING", "_NET_WM_NAME", "UTF8_STRING",
                               "WM_STATE", "_KVRT_WINDOW_MESSAGE"};
        // All five intern requests are sent before any reply is read, so their answers come back
        // in one round trip.
        xcb_intern_atom_cookie_t cookies[5];
        for (int i = 0; i < 5; ++i)
            cookies[i] =
                xcb_intern_atom(m_conn, 0, static_cast<uint16_t>(std::strlen(names[i])), names[i]);
        xcb_atom_t* atoms[] = {&m_stackingAtom, &m_netWmNameAtom, &m_utf8Atom, &m_wmStateAtom,
                               &m_messageAtom};
        for (int i = 0; i < 5; ++i) {
            xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(m_conn, cookies[i], nullptr);
            *atoms[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
            std::free(reply);
        }
        return !xcb_connection_has_error(m_conn);
    }

    void Disconnect() {
        if (m_conn)
            xcb_disconnect(m_conn);
        // Clearing the pointer lets Connect and the destructor call Disconnect again without harm.
        m_conn = nullptr;
    }

    // The property's value, or empty when the window has none of that type.
    std::vector<uint8_t> Property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type,
                                  uint8_t* format = nullptr) {
        std::vector<uint8_t> bytes;
        // Reads from offset 0 up to 1<<16 four-byte units (256 KiB) and leaves the property in
        // place.
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            m_conn, xcb_get_property(m_conn, 0, window, name, type, 0, 1 << 16), nullptr);
        // Type None means the window has no such property. A property of another type returns no
        // value bytes, so the result is empty in both cases.
        if (reply && reply->type != XCB_ATOM_NONE) {
            auto* data = static_cast<const uint8_t*>(xcb_get_property_value(reply));
            bytes.assign(data, data + xcb_get_property_value_length(reply));
            if (format)
                *format = reply->format;
        }
        std::free(reply);
        return bytes;
    }

    static std::vector<xcb_window_t> AsWindows(const std::vector<uint8_t>& bytes) {
        // Trailing bytes that do not fill a whole window identifier are dropped: 10 bytes give two
        // windows.
        std::vector<xcb_window_t> windows(bytes.size() / sizeof(xcb_window_t));
        if (!windows.empty())
            std::memcpy(windows.data(), bytes.data(), windows.size() * sizeof(xcb_window_t));
        return windows;
    }

    // The window manager's list where there is one, else the root's children; both run from
    // the bottom up.
    std::vector<xcb_window_t> StackingFromTop() {
        std::vector<xcb_window_t> windows =
            AsWindows(Property(m_root, m_stackingAtom, XCB_ATOM_WINDOW));
        if (windows.empty()) {
            xcb_query_tree_reply_t* tree =
                xcb_query_tree_reply(m_conn, xcb_query_tree(m_conn, m_root), nullptr);
            if (tree) {
                xcb_window_t* children = xcb_query_tree_children(tree);
                windows.assign(children, children + xcb_query_tree_children_length(tree));
            }
            std::free(tree);
        }
        // Both sources run from the bottom up, so reversing them puts the topmost window first.
        std::reverse(windows.begin(), windows.end());
        return windows;
    }

    bool HasWmState(xcb_window_t window, uint32_t* state = nullptr) {
        auto bytes = Property(window, m_wmStateAtom, m_wmStateAtom);
        // The state is WM_STATE's first 32-bit value; a shorter property counts as no WM_STATE at
        // all.
        if (bytes.size() < sizeof(uint32_t))
            return false;
        if (state)
            std::memcpy(state, bytes.data(), sizeof *state);
        return true;
    }

    // Under a window manager without the stacking list, the root's children are frames; the
    // program's own window is the one inside that carries WM_STATE.
    xcb_window_t ClientOf(xcb_window_t top, int depth = 0) {
        if (m_wmStateAtom == XCB_ATOM_NONE || HasWmState(top))
            return top;
        // Only children and grandchildren of a top window are searched; when none of them carries
        // WM_STATE, the top window itself is returned.
        if (depth < 2) {
            xcb_query_tree_reply_t* tree =
                xcb_query_tree_reply(m_conn, xcb_query_tree(m_conn, top), nullptr);
            std::vector<xcb_window_t> children;
            if (tree) {
                xcb_window_t* c = xcb_query_tree_children(tree);
                children.assign(c, c + xcb_query_tree_children_length(tree));
            }
            std::free(tree);
            for (xcb_window_t child : children) {
                xcb_window_t client = ClientOf(child, depth + 1);
                // ClientOf returns the child unchanged both when the child carries WM_STATE and
                // when nothing below it does, so the extra HasWmState check tells the two cases
                // apart.
                if (client != child || HasWmState(child))
                    return client;
            }
        }
        return top;
    }

    std::string Title(xcb_window_t window) {
        auto utf8 = Property(window, m_netWmNameAtom, m_utf8Atom);
        if (!utf8.empty())
            return std::string(utf8.begin(), utf8.end());
        uint8_t format = 0;
        auto name = Property(window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, &format);
        // A WM_NAME of any type is used only when its format is 8 and is read as Latin-1; any
        // other format gives an empty title.
        if (format != 8)
            return {};
        return Latin1ToUtf8(reinterpret_cast<const char*>(name.data()), name.size());
    }

    // Shown on screen, or shown by its program but iconified or on another desktop, as a
    // window that its program made visible counts elsewhere too.
    bool IsVisible(xcb_window_t window) {
        xcb_get_window_attributes_reply_t* attrs = xcb_get_window_attributes_reply(
            m_conn, xcb_get_window_attributes(m_conn, window), nullptr);
        bool viewable = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attrs);
        if (viewable)
            return true;
        uint32_t state = 0;
        // A window the window manager keeps in NormalState or IconicState counts as visible even
        // when it is not viewable; WithdrawnState (0) or no WM_STATE at all does not.
        return HasWmState(window, &state) && (state == kNormalState || state == kIconicState);
    }

    // Null while there is no connection. The root window and the atoms below are set only by
    // Connect, and every use of them follows a successful Connect.
    xcb_connection_t* m_conn = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_stackingAtom = XCB_ATOM_NONE;
    xcb_atom_t m_netWmNameAtom = XCB_ATOM_NONE;
    xcb_atom_t m_utf8Atom = XCB_ATOM_NONE;
    xcb_atom_t m_wmStateAtom = XCB_ATOM_NONE;
    xcb_atom_t m_messageAtom = XCB_ATOM_NONE;
};

}  // namespace

std::unique_ptr<WindowPoster> CreateSystemWindowPoster() {
    return std::make_unique<X11WindowPoster>();
}

}  // namespace plat
