#pragma once
// The exit statuses of `kelvane-cli download` besides 0, 1 and 130: what a
// script, and the station reading its units, tell the ends apart by.

// The device reports another version than the image's after the download, or
// the line corrupted what the host saw on the way (noisy-line).
inline constexpr int kVersionMismatchExit = 3;
// The device reports the image's version, but that cannot tell whether the
// download took (unconfirmed).
inline constexpr int kUnconfirmedExit = 4;
