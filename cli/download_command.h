#pragma once
// `kelvane-cli download IMAGE`: the updater's own dialog on the console
// window system, worked as a user would: after the start-up version query,
// "Firmware File" with IMAGE chosen in the file dialog, then "Start".

#include <ostream>
#include <string>

#include "cli/download_view.h"
#include "platform/comm_api.h"

// Exit 0 only after "Success Download!"; 1 on any other end; 130 when interrupted.
int RunDownloadCommand(CommApi& api, const std::string& image, DownloadView::Style style,
                       std::ostream& out, std::ostream& err);
