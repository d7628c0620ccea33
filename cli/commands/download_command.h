#pragma once
// `kelvane-cli download IMAGE`: the updater's own dialog on the console
// window system, worked as a user would: after the start-up version query,
// "Firmware File" with IMAGE chosen in the file dialog, then "Start" (again
// after a failed download, as often as the retries allow). After "Success
// Download!" the version the device then reports is checked against the
// image's.

#include <ostream>
#include <string>

#include "cli/reports/download_exit.h"
#include "cli/reports/download_view.h"
#include "platform/comm_api.h"
#include "platform/port_identity.h"

struct DownloadOptions {
    std::string image;
    std::string sha256;  // the image's expected SHA-256 in hex; empty for any
    DownloadView::Style style = DownloadView::Style::lines;
    bool verify = true;  // compare the device's new version with the image's
    int retries = 0;     // more presses of "Start" after a failed download
    // The history file the download's end is appended to; empty for none.
    std::string history;
    // What the device's port is, for the history's USB serial and location.
    PortDescriber describe;
    // The user chose the ports (--port, --serial, --location): advice fits that.
    bool portsNamed = false;
    // The SHA-256 of the image when it is a private copy already, made and
    // kept from change by the caller (a station's unit): it is sent as it
    // stands once its digest is checked. Empty for a user's file, which the
    // download copies for itself.
    std::string privateCopySha256;
};

// An image older than the device's firmware is noted (a line on standard
// error, in JSON a "downgrade" event) once it has passed every check, just
// before it is sent.
//
// Exit 0 after "Success Download!" and a verified version (or no check); 1 on
// any other end; 3 when the device reports another version than the image's,
// or the line corrupted what the host saw (noisy-line); 4 when the device
// reports the image's version but that cannot tell whether the download took
// (unconfirmed); 130 when interrupted.
int RunDownloadCommand(CommApi& api, const DownloadOptions& options, std::ostream& out,
                       std::ostream& err);
