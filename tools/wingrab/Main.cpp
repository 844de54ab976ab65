// wingrab (--name TITLE | --id WINDOW) [--wait MS] (OUT.png | --close)
// Grabs what a window of the X display (the test's Xvfb) shows into a PNG:
// the window is found by its exact title, or given by its id (decimal or
// 0x hex). With --wait the title is looked for until it appears, so a test
// can start a program and grab its window as soon as it is mapped. With
// --close the window is asked to close, as a window manager's close button
// does, so a test can end a program it started the way a user would.
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr int kMaxTreeDepth = 32;        // a hostile or looping tree cannot recurse forever
constexpr uint32_t kMaxTitleWords = 1024;  // titles longer than 4 KB are not ours
constexpr int kPollMs = 50;

int Usage() {
    std::fprintf(stderr, "usage: wingrab (--name TITLE | --id WINDOW) [--wait MS] (OUT.png | --close)\n");
    return 2;
}

template <typename T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::string TextProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type) {
    XcbReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, type, 0, kMaxTitleWords), nullptr), &std::free);
    if (!reply || reply->format != 8) return {};
    const int length = xcb_get_property_value_length(reply.get());
    if (length <= 0) return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())), size_t(length));
}

bool Viewable(xcb_connection_t* c, xcb_window_t w) {
    XcbReply<xcb_get_window_attributes_reply_t> reply(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr), &std::free);
    return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

struct Atoms {
    xcb_atom_t netWmName;
    xcb_atom_t utf8;
};

xcb_window_t FindByTitle(xcb_connection_t* c, const Atoms& atoms, xcb_window_t w, const std::string& title, int depth) {
    if (depth > kMaxTreeDepth) return XCB_WINDOW_NONE;
    if (depth > 0 && Viewable(c, w)) {
        std::string name = TextProperty(c, w, atoms.netWmName, atoms.utf8);
        if (name.empty()) name = TextProperty(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
        if (name == title) return w;
    }
    XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr), &std::free);
    if (!tree) return XCB_WINDOW_NONE;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    for (int i = 0; i < count; ++i) {
        const xcb_window_t found = FindByTitle(c, atoms, children[i], title, depth + 1);
        if (found != XCB_WINDOW_NONE) return found;
    }
    return XCB_WINDOW_NONE;
}

// The window manager's close request: WM_PROTOCOLS with WM_DELETE_WINDOW.
bool RequestClose(xcb_connection_t* c, xcb_window_t w) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = w;
    event.type = Atom(c, "WM_PROTOCOLS");
    event.data.data32[0] = Atom(c, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    if (event.type == XCB_ATOM_NONE || event.data.data32[0] == XCB_ATOM_NONE) return false;
    // Checked, so that the server has handled the request before the
    // connection closes: a request still unread when its client hangs up
    // may be dropped by a busy server, and the window never hears of it.
    XcbReply<xcb_generic_error_t> error(
        xcb_request_check(c, xcb_send_event_checked(c, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event))),
        &std::free);
    return !error && xcb_connection_has_error(c) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string title;
    unsigned long id = 0;
    long waitMs = 0;
    const char* out = nullptr;
    bool closeWindow = false;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--name") == 0 && hasValue) {
            title = argv[++i];
        } else if (std::strcmp(argv[i], "--id") == 0 && hasValue) {
            char* end = nullptr;
            id = std::strtoul(argv[++i], &end, 0);
            if (end == nullptr || *end != '\0' || id == 0) return Usage();
        } else if (std::strcmp(argv[i], "--wait") == 0 && hasValue) {
            waitMs = std::strtol(argv[++i], nullptr, 10);
        } else if (std::strcmp(argv[i], "--close") == 0) {
            closeWindow = true;
        } else if (out == nullptr && argv[i][0] != '-') {
            out = argv[i];
        } else {
            return Usage();
        }
    }
    if ((out == nullptr) == !closeWindow || (title.empty() == (id == 0))) return Usage();

    QGuiApplication app(argc, argv);
    if (QGuiApplication::platformName() != "xcb") {
        std::fprintf(stderr, "wingrab: needs an X display\n");
        return 1;
    }
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (c == nullptr || xcb_connection_has_error(c) != 0) {
        std::fprintf(stderr, "wingrab: cannot connect to the X display\n");
        return 1;
    }
    xcb_window_t window = xcb_window_t(id);
    if (window == XCB_WINDOW_NONE) {
        const Atoms atoms{Atom(c, "_NET_WM_NAME"), Atom(c, "UTF8_STRING")};
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        for (;;) {
            window = FindByTitle(c, atoms, root, title, 0);
            if (window != XCB_WINDOW_NONE || std::chrono::steady_clock::now() >= deadline) break;
            QThread::msleep(kPollMs);
        }
    }
    if (window != XCB_WINDOW_NONE && closeWindow) {
        const bool sent = RequestClose(c, window);
        xcb_disconnect(c);
        if (!sent) std::fprintf(stderr, "wingrab: cannot ask window 0x%lx to close\n", static_cast<unsigned long>(window));
        return sent ? 0 : 1;
    }
    xcb_disconnect(c);
    if (window == XCB_WINDOW_NONE) {
        std::fprintf(stderr, "wingrab: no window titled \"%s\"\n", title.c_str());
        return 1;
    }
    const QPixmap grab = QGuiApplication::primaryScreen()->grabWindow(WId(window));
    if (grab.isNull() || !grab.save(QString::fromLocal8Bit(out), "PNG")) {
        std::fprintf(stderr, "wingrab: cannot grab window 0x%lx into %s\n", static_cast<unsigned long>(window), out);
        return 1;
    }
    return 0;
}
