// Starting the Qt front end: InitCVIRTEEx makes the calling thread the user-interface thread
// and starts a QApplication on it. Qt ends the process when its platform plugin cannot start,
// so the display is checked first and a missing one is reported instead.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QLibraryInfo>
#include <QPalette>
#include <QScreen>
#include <QStyle>

#include "platform/userint/frontend.h"
#include "platform/userint/userint.h"

namespace uiqt {
ui::FrontEnd* CreateFrontEnd();
}

namespace {

// The environment is read and QT_QPA_PLATFORM set while the run time attaches, on the
// user-interface thread before any worker exists; nothing else in the program changes the
// environment, so these calls cannot race.
std::string env(const char* name) {
    const char* v = std::getenv(name); // NOLINT(concurrency-mt-unsafe)
    return v ? v : "";
}

// True when a Unix socket at path (a leading '@': in the abstract namespace) accepts us.
bool socketAnswers(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(addr.sun_path)) {
        return false;
    }
    std::memcpy(addr.sun_path, path.data(), path.size());
    socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    if (path[0] == '@') {
        addr.sun_path[0] = '\0';
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0;
    ::close(fd);
    return ok;
}

// Whether the X server of display takes us as a client, as Qt's xcb plugin will ask it
// (a server that refuses the client, for want of authorisation say, makes Qt end the
// process). libxcb is loaded here only if present: the xcb plugin itself needs it.
bool xServerAccepts(const std::string& display, std::string& why) {
    void* xcb = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!xcb) {
        return true; // the plugin will say what is missing
    }
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    const auto connect = reinterpret_cast<Connect>(::dlsym(xcb, "xcb_connect"));
    const auto hasError = reinterpret_cast<HasError>(::dlsym(xcb, "xcb_connection_has_error"));
    const auto disconnect = reinterpret_cast<Disconnect>(::dlsym(xcb, "xcb_disconnect"));
    bool accepted = true;
    if (connect && hasError && disconnect) {
        // An X server may drop a connection that follows the close of another one at once
        // (seen with Xvfb): ask a few times, a little apart, and leave the same gap before
        // Qt's own connection.
        // A server that shuts the connection makes libxcb's write raise SIGPIPE: ignore it
        // while asking (no other thread runs yet).
        struct sigaction ignore {};
        struct sigaction previous {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &previous);
        accepted = false;
        for (int attempt = 0; attempt < 5 && !accepted; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            void* connection = connect(display.c_str(), nullptr);
            accepted = connection && hasError(connection) == 0;
            if (connection) {
                disconnect(connection);
            }
        }
        ::sigaction(SIGPIPE, &previous, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::dlclose(xcb);
    if (!accepted) {
        why = "the X server on DISPLAY \"" + display +
              "\" refused the connection (is the user allowed to use that display?)";
    }
    return accepted;
}

// Checks the X display named by DISPLAY.
bool xDisplayReachable(std::string& why) {
    const std::string display = env("DISPLAY");
    if (display.empty()) {
        why = "DISPLAY is not set";
        return false;
    }
    const auto colon = display.rfind(':');
    if (colon == std::string::npos) {
        why = "DISPLAY \"" + display + "\" is malformed";
        return false;
    }
    const std::string host = display.substr(0, colon);
    if (!host.empty() && host != "unix") {
        return xServerAccepts(display, why);
    }
    std::string number = display.substr(colon + 1);
    number = number.substr(0, number.find('.'));
    const std::string path = "/tmp/.X11-unix/X" + number;
    if (socketAnswers(path) || socketAnswers("@" + path)) {
        return xServerAccepts(display, why);
    }
    why = "no X server answers on DISPLAY \"" + display + "\"";
    return false;
}

bool waylandReachable(std::string& why) {
    std::string name = env("WAYLAND_DISPLAY");
    if (name.empty()) {
        why = "WAYLAND_DISPLAY is not set";
        return false;
    }
    if (name[0] != '/') {
        name = env("XDG_RUNTIME_DIR") + "/" + name;
    }
    if (socketAnswers(name)) {
        return true;
    }
    why = "no Wayland compositor answers at \"" + name + "\"";
    return false;
}

bool pluginExists(const std::string& name) {
    QStringList dirs;
    for (const std::string& var : {env("QT_QPA_PLATFORM_PLUGIN_PATH")}) {
        if (!var.empty()) {
            dirs << QString::fromStdString(var);
        }
    }
    for (const QString& d : QString::fromStdString(env("QT_PLUGIN_PATH")).split(':')) {
        if (!d.isEmpty()) {
            dirs << d + QStringLiteral("/platforms");
        }
    }
    dirs << QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms");
    const QString file =
        QStringLiteral("libq") + QString::fromStdString(name) + QStringLiteral(".so");
    for (const QString& d : dirs) {
        if (QDir(d).exists(file)) {
            return true;
        }
    }
    return false;
}

// Whether the platform named (without its options) can start here.
bool platformUsable(const std::string& name, std::string& why) {
    if (!pluginExists(name)) {
        why = "the Qt platform plugin \"" + name + "\" is not installed";
        return false;
    }
    if (name == "xcb") {
        return xDisplayReachable(why);
    }
    if (name.rfind("wayland", 0) == 0) {
        return waylandReachable(why);
    }
    return true;
}

// Picks the platform Qt is to use and fixes it in QT_QPA_PLATFORM, so that Qt does not try
// another one on its own. Returns false, with the reason, when none can start.
bool choosePlatform(std::string& why) {
    const std::string asked = env("QT_QPA_PLATFORM");
    if (!asked.empty()) {
        std::string reasons;
        std::size_t from = 0;
        while (from <= asked.size()) {
            const std::size_t end = std::min(asked.find(';', from), asked.size());
            const std::string entry = asked.substr(from, end - from);
            from = end + 1;
            if (entry.empty()) {
                continue;
            }
            std::string reason;
            if (platformUsable(entry.substr(0, entry.find(':')), reason)) {
                ::setenv("QT_QPA_PLATFORM", entry.c_str(), 1); // NOLINT(concurrency-mt-unsafe)
                return true;
            }
            reasons += (reasons.empty() ? "" : "; ") + reason;
        }
        why = "QT_QPA_PLATFORM is \"" + asked + "\": " + reasons;
        return false;
    }
    std::string waylandWhy, xWhy;
    if (env("XDG_SESSION_TYPE") == "wayland" && platformUsable("wayland", waylandWhy)) {
        ::setenv("QT_QPA_PLATFORM", "wayland", 1); // NOLINT(concurrency-mt-unsafe)
        return true;
    }
    if (platformUsable("xcb", xWhy)) {
        ::setenv("QT_QPA_PLATFORM", "xcb", 1); // NOLINT(concurrency-mt-unsafe)
        return true;
    }
    if (waylandWhy.empty() && platformUsable("wayland", waylandWhy)) {
        ::setenv("QT_QPA_PLATFORM", "wayland", 1); // NOLINT(concurrency-mt-unsafe)
        return true;
    }
    why = "no display: " + xWhy + ", " + waylandWhy;
    return false;
}

void setLook(QApplication& app) {
    QApplication::setStyle(QStringLiteral("Fusion"));
    // A clean sans-serif face with a CJK face behind it for the Chinese texts.
    QFont font(QStringList{QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans"),
                           QStringLiteral("WenQuanYi Micro Hei"),
                           QStringLiteral("Noto Sans CJK SC")});
    font.setPointSize(10);
    font.setStyleHint(QFont::SansSerif);
    QApplication::setFont(font);
    QPalette pal = QApplication::style()->standardPalette();
    pal.setColor(QPalette::Window, QColor(0xF3, 0xF4, 0xF6));
    pal.setColor(QPalette::Highlight, QColor(0x2F, 0x6F, 0xB5));
    pal.setColor(QPalette::AlternateBase, QColor(0xF6, 0xF8, 0xFA));
    QApplication::setPalette(pal);
    app.setQuitOnLastWindowClosed(false);
}

} // namespace

int InitCVIRTEEx(HINSTANCE, void*, void*) {
    if (ui::GetFrontEnd()) {
        return 1;
    }
    std::string why;
    if (!QCoreApplication::instance() && !choosePlatform(why)) {
        std::fprintf(stderr, "The user interface cannot start: %s.\n", why.c_str());
        return 0;
    }
    if (!QCoreApplication::instance()) {
        // Qt keeps argc and argv for the life of the application.
        static int argc = 1;
        static char name[] = "console";
        static char* argv[] = {name, nullptr};
        auto* app = new QApplication(argc, argv);
        if (!QGuiApplication::primaryScreen()) {
            std::fprintf(stderr, "The user interface cannot start: the display has no screen.\n");
            delete app;
            return 0;
        }
        setLook(*app);
    } else if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        std::fprintf(stderr, "The user interface cannot start: a non-GUI Qt application "
                             "runs already.\n");
        return 0;
    }
    ui::SetFrontEnd(uiqt::CreateFrontEnd());
    return 1;
}
