#pragma once
// What the kernel alone charges for a paced block: the calls the download
// makes for one block (two one-byte writes of the index, a wait and a read
// of its acknowledgement, the 256-byte block and its checksum, a wait and a
// read of theirs), made on a pseudo-terminal against a partner process that
// answers when the device would, with none of kelvane's own work around them.
// A floor for the host's CPU time a paced block.

// Prints the figure; false when the pseudo-terminal or the partner could not be made.
bool WakeFloor();
