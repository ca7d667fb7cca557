/*
 * Checks the system window poster against X. With no usable display it must list nothing and
 * refuse to post, quickly; on a private Xvfb server it must list top-level windows topmost first,
 * with UTF-8 titles and a visibility flag, and deliver a posted message as a 32-bit client
 * message. The fixture starts one Xvfb for the whole suite and points DISPLAY at it for each test.
 * Its own xcb connection builds the windows and properties that the poster, on a separate
 * connection, then reads.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RequiredOnCi.h"
#include "ScopedEnv.h"
#include "XvfbServer.h"
#include "platform/desktop/WindowPoster.h"

namespace {

using Clock = std::chrono::steady_clock;

using testing_support::ScopedEnv;

TEST(WindowPosterWithoutDisplay, FindsNothingAndPostsNothingAtOnce) {
    // Unset, empty, and a display that the test expects to find no server on.
    const std::optional<std::string> displays[] = {std::nullopt, "", ":987"};
    for (const auto& display : displays) {
        SCOPED_TRACE(display.value_or("(unset)"));
        ScopedEnv env("DISPLAY", display);
        const auto start = Clock::now();
        auto poster = plat::CreateSystemWindowPoster();
        EXPECT_TRUE(poster->TopLevelWindows().empty());
        EXPECT_FALSE(poster->Post(0x400001, 0x8065, 1, 2));
        // The 500 ms bound fails a poster that blocks or retries while trying to connect.
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    }
}

// An X server of our own (Xvfb, no window manager) and a client that makes windows on it.
class X11Test : public ::testing::Test {
  protected:
    // Starts once per suite; an empty s_display, when the server could not start, becomes a skip
    // in SetUp (a failure on CI).
    static void SetUpTestSuite() {
        s_server = std::make_unique<XvfbServer>("640x480x24");
        s_display = s_server->display();
    }
    static void TearDownTestSuite() { s_server.reset(); }

    void SetUp() override {
        if (s_display.empty())
            SKIP_UNLESS_ON_CI("Xvfb is not available");
        // CreateSystemWindowPoster finds the server through DISPLAY, so it has to be set before
        // any poster is made.
        m_env.emplace("DISPLAY", s_display);
        m_conn = xcb_connect(s_display.c_str(), nullptr);
        ASSERT_FALSE(xcb_connection_has_error(m_conn));
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data->root;
    }
    void TearDown() override {
        if (m_conn)
            xcb_disconnect(m_conn);
    }

    // only_if_exists is 0, so an unknown name is created, never returned as none; xcb allocates
    // the reply, and it is freed here.
    xcb_atom_t Atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            m_conn, xcb_intern_atom(m_conn, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
        xcb_atom_t atom = reply->atom;
        free(reply);
        return atom;
    }
    xcb_window_t MakeWindow(xcb_window_t parent, bool mapped) {
        xcb_window_t w = xcb_generate_id(m_conn);
        xcb_create_window(m_conn, XCB_COPY_FROM_PARENT, w, parent, 0, 0, 100, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        if (mapped)
            xcb_map_window(m_conn, w);
        return w;
    }
    void SetText(xcb_window_t w, xcb_atom_t name, xcb_atom_t type, const std::string& text) {
        // Format 8 with REPLACE: the whole property becomes these bytes, with no terminator.
        xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, w, name, type, 8,
                            static_cast<uint32_t>(text.size()), text.data());
    }
    // A round trip: once the reply arrives, the server has handled every earlier request, so the
    // poster's own connection sees those windows and properties.
    void Sync() { free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr)); }

    // Other clients may have windows on the server; only ours are kept, in the poster's order.
    std::vector<plat::WindowPoster::Window> Ours(plat::WindowPoster& poster,
                                                 const std::vector<xcb_window_t>& ours) {
        std::vector<plat::WindowPoster::Window> found;
        for (const auto& w : poster.TopLevelWindows())
            if (std::find(ours.begin(), ours.end(), w.handle) != ours.end())
                found.push_back(w);
        return found;
    }

    static inline std::unique_ptr<XvfbServer> s_server;
    static inline std::string s_display;
    std::optional<ScopedEnv> m_env;
    xcb_connection_t* m_conn = nullptr;
    xcb_window_t m_root = 0;
};

TEST_F(X11Test, ListsWindowsFromTheTopWithTitleAndVisibility) {
    const xcb_window_t a = MakeWindow(m_root, true);
    const xcb_window_t b = MakeWindow(m_root, true);
    const xcb_window_t hidden = MakeWindow(m_root, false);
    // The byte here is Latin-1 in a STRING property; it is expected back as the UTF-8 pair C3 84.
    SetText(a, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, "Serial Test \xC4 COM3");  // Latin-1
    SetText(b, Atom("_NET_WM_NAME"), Atom("UTF8_STRING"),
            "Pr\xC3\xBC"
            "fstand");
    // Set after _NET_WM_NAME; the title expected for b is still the UTF-8 name, so _NET_WM_NAME
    // wins.
    SetText(b, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, "ignored");
    SetText(hidden, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, "Hidden");
    // A window manager's frame around a program's window that is iconified.
    const xcb_window_t frame = MakeWindow(m_root, true);
    // The client is unmapped inside a mapped frame; with WM_STATE marked iconic, it is expected to
    // be visible and to take the frame's place in the order.
    const xcb_window_t iconified = MakeWindow(frame, false);
    const xcb_atom_t wmState = Atom("WM_STATE");
    const uint32_t iconic[2] = {3, 0};
    xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, iconified, wmState, wmState, 32, 2, iconic);
    SetText(iconified, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, "Iconified");
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    // Raises a above everything else, so the order from the top is a, frame, hidden, b.
    xcb_configure_window(m_conn, a, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    Sync();

    auto poster = plat::CreateSystemWindowPoster();
    auto found = Ours(*poster, {a, b, hidden, iconified});
    struct Expected {
        xcb_window_t handle;
        std::string title;
        bool visible;
    };
    const std::vector<Expected> expected = {
        {a, "Serial Test \xC3\x84 COM3", true},
        {iconified, "Iconified", true},
        {hidden, "Hidden", false},
        {b,
         "Pr\xC3\xBC"
         "fstand",
         true},
    };
    ASSERT_EQ(found.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].title);
        EXPECT_EQ(found[i].handle, expected[i].handle);
        EXPECT_EQ(found[i].title, expected[i].title);
        EXPECT_EQ(found[i].visible, expected[i].visible);
    }

    // A window manager's stacking list, bottom first, wins over the window tree.
    const xcb_window_t stacking[] = {b, a};
    // A stacking list with only b and a: the poster returns just those two, reversed to topmost
    // first.
    xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, m_root, Atom("_NET_CLIENT_LIST_STACKING"),
                        XCB_ATOM_WINDOW, 32, 2, stacking);
    Sync();
    found = poster->TopLevelWindows();
    // Removed again so the window tree decides for any later test.
    xcb_delete_property(m_conn, m_root, Atom("_NET_CLIENT_LIST_STACKING"));
    Sync();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].handle, a);
    EXPECT_EQ(found[1].handle, b);
}

TEST_F(X11Test, PostDeliversTheMessageAndBothParameters) {
    const xcb_window_t target = MakeWindow(m_root, true);
    Sync();
    auto poster = plat::CreateSystemWindowPoster();
    // Checked below: the 64-bit value splits into its low then high 32 bits, and -2 sign-extends
    // to FFFFFFFE FFFFFFFF.
    ASSERT_TRUE(poster->Post(target, 0x8065, 0x1122334455667788ull, -2));

    // The event goes to the window's creator: this connection.
    xcb_client_message_event_t* message = nullptr;
    const auto start = Clock::now();
    while (!message && Clock::now() - start < std::chrono::seconds(5)) {
        pollfd p{xcb_get_file_descriptor(m_conn), POLLIN, 0};
        poll(&p, 1, 100);
        while (xcb_generic_event_t* e = xcb_poll_for_event(m_conn)) {
            // The mask drops the high bit that marks an event sent by another client.
            if ((e->response_type & 0x7F) == XCB_CLIENT_MESSAGE && !message)
                message = reinterpret_cast<xcb_client_message_event_t*>(e);
            else
                free(e);
        }
    }
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->window, target);
    EXPECT_EQ(message->type, Atom("_KVRT_WINDOW_MESSAGE"));
    EXPECT_EQ(message->format, 32);
    const uint32_t expected[5] = {0x8065, 0x55667788, 0x11223344, 0xFFFFFFFE, 0xFFFFFFFF};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(message->data.data32[i], expected[i]) << i;
    free(message);

    xcb_destroy_window(m_conn, target);
    Sync();
    // Once the window is destroyed, Post reports failure.
    EXPECT_FALSE(poster->Post(target, 0x8065, 0, 0));
}

}  // namespace
