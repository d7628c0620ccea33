// Kept apart from the rest of the link so that programs which hand the link
// another backend (the tests) do not pull in the native one.
#include "link/serial_link.h"

CSerialLink::CSerialLink() : CSerialLink(NativeCommApi()) {}
