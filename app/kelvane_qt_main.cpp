// kelvane: the updater's dialog on the Linux desktop (Qt 6 Widgets).
#include <QApplication>
#include <iostream>
#include <string>
#include <vector>

#include "app/kelvane_options.h"
#include "app/kelvane_qt_run.h"
#include "framework/qt/qt_window_system.h"

namespace {

std::vector<std::string> Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

int UsageError(const std::string& problem) {
    std::cerr << "kelvane: " << problem << "\n\n" << kKelvaneUsage;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // --help and --version need no display: read before Qt looks for one.
    const KelvaneOptions early = ParseKelvaneOptions(Arguments(argc, argv));
    if (early.showHelp) {
        std::cout << kKelvaneUsage;
        return 0;
    }
    if (early.showVersion) {
        std::cout << "kelvane " << KELVANE_VERSION << '\n';
        return 0;
    }
    // A port that cannot be walked is said at once, display or not; other
    // arguments may still be Qt's own (-platform xcb), read by QApplication.
    if (early.problem.rfind("--port", 0) == 0) {
        return UsageError(early.problem);
    }
    QApplication application(argc, argv);
    QApplication::setWindowIcon(QtWindowSystem::AppIcon());
    const KelvaneOptions options = ParseKelvaneOptions(Arguments(argc, argv));
    if (!options.problem.empty()) {
        return UsageError(options.problem);
    }
    QtWindowSystem windowSystem;
    return RunKelvane(windowSystem, options.ports);
}
