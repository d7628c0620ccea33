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
    QApplication application(argc, argv);
    QApplication::setWindowIcon(QtWindowSystem::AppIcon());
    const KelvaneOptions options = ParseKelvaneOptions(Arguments(argc, argv));
    if (!options.problem.empty()) {
        std::cerr << "kelvane: " << options.problem << "\n\n" << kKelvaneUsage;
        return 2;
    }
    QtWindowSystem windowSystem;
    return RunKelvane(windowSystem, options.ports);
}
