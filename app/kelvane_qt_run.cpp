/*
 * Installs a port list on the serial link's class for the length of the application's run.
 */
#include "app/kelvane_qt_run.h"

#include "framework/qt/qt_window_system.h"
#include "framework/win_app.h"
#include "link/serial_link.h"
#include "platform/comm_api.h"
#include "platform/port_list_override.h"

int RunKelvane(QtWindowSystem& windowSystem, const std::vector<std::string>& ports) {
    PortListOverride listed(NativeCommApi(), ports);
    CSerialLink::UseDefaultPlatform(ports.empty() ? nullptr : &listed);
    const int status = AfxWinMain(windowSystem);
    // The list is a local of this function, so its pointer must not stay installed after the
    // return.
    CSerialLink::UseDefaultPlatform(nullptr);
    return status;
}
