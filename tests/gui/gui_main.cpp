#include <gtest/gtest.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLocale>
#include <QTemporaryDir>
#include <csignal>
#include <string>

// Under the leak checker: GTK, started by Qt's GTK platform theme for the dark-desktop suite,
// keeps a few allocations of D-Bus and GLib to the end of the process. They are the desktop
// libraries' own, not this program's.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\nleak:libglib-2.0.so\nleak:libgio-2.0.so\nleak:libgtk-3.so\n";
}
#endif

namespace {

// A suite run with a GTK_THEME gets Qt's GTK platform theme. That starts GTK, and GTK needs an X
// display even while the window itself stays offscreen: a private Xvfb (package xvfb). Its
// process id, or 0 when none could be started.
pid_t StartXvfb() {
    int fds[2];
    if (pipe(fds) != 0) return 0;
    const pid_t pid = fork();
    if (pid < 0) return 0;
    if (pid == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
               "-nolisten", "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string display;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') display += c;
    close(fds[0]);
    if (display.empty()) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return 0;
    }
    qputenv("DISPLAY", QByteArray::fromStdString(":" + display));
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    // Window tests never need a screen; a pinned locale keeps number and date texts stable.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The window reads the user's conf.ini when none is beside the program: an empty
    // configuration folder keeps the developer's own settings out of every test.
    const QTemporaryDir config;
    if (!config.isValid()) return 1;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    // And the window's default archive goes into a folder of the run, not the user's.
    const QTemporaryDir data;
    if (!data.isValid()) return 1;
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    pid_t xvfb = 0;
    if (!qEnvironmentVariableIsEmpty("GTK_THEME")) {
        qputenv("QT_QPA_PLATFORMTHEME", "gtk3");
        qunsetenv("DISPLAY");
        xvfb = StartXvfb();
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    if (xvfb != 0) {
        kill(xvfb, SIGTERM);
        waitpid(xvfb, nullptr, 0);
    }
    return result;
}
