// kelvane: the updater's dialog on the Linux desktop (Qt 6 Widgets).
#include <QApplication>
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/kelvane_options.h"
#include "app/kelvane_qt_run.h"
#include "framework/qt/qt_window_system.h"

namespace {

// While Qt starts, its messages are held back: a failure to open the display
// becomes one line that says what to do (Qt's own ends in an abort and advises
// reinstalling), and the rest are printed once Qt is up.
std::vector<std::string> g_startupMessages;

std::vector<std::string> Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

int UsageError(const std::string& problem) {
    std::cerr << "kelvane: " << problem << "\n\n" << kKelvaneUsage;
    return 2;
}

bool Set(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

void HoldStartupMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
        g_startupMessages.push_back(qFormatLogMessage(type, context, message).toStdString());
        return;
    }
    const bool noDisplay =
        (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY")) ||
        std::any_of(g_startupMessages.begin(), g_startupMessages.end(),
                    [](const std::string& held) {
                        return held.find("connect to display") != std::string::npos;
                    });
    if (noDisplay) {
        std::cerr << "kelvane: cannot show the dialog: no display could be opened (DISPLAY is "
                  << (Set("DISPLAY") ? "'" + std::string(std::getenv("DISPLAY")) + "'"
                                     : std::string("not set"))
                  << "); start it from a desktop session, or use kelvane-cli on a text console\n";
    } else {
        for (const std::string& held : g_startupMessages) {
            std::cerr << held << '\n';
        }
        const std::string reason = message.toStdString();
        std::cerr << "kelvane: cannot start the window system: "
                  << reason.substr(0, reason.find('\n'))
                  << "; check that the package qt6-qpa-plugins is installed\n";
    }
    std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    // Read whole before Qt looks for a display: --help, --version and mistakes
    // need none. Qt's own options are passed over here and read by QApplication.
    const KelvaneOptions options = ParseKelvaneOptions(Arguments(argc, argv));
    if (options.showHelp) {
        std::cout << kKelvaneUsage;
        return 0;
    }
    if (options.showVersion) {
        std::cout << "kelvane " << KELVANE_VERSION << '\n';
        return 0;
    }
    if (!options.problem.empty()) {
        return UsageError(options.problem);
    }
    const QtMessageHandler previous = qInstallMessageHandler(HoldStartupMessage);
    QApplication application(argc, argv);
    qInstallMessageHandler(previous);
    for (const std::string& message : g_startupMessages) {
        std::cerr << message << '\n';
    }
    QApplication::setWindowIcon(QtWindowSystem::AppIcon());
    QtWindowSystem windowSystem;
    return RunKelvane(windowSystem, options.ports);
}
