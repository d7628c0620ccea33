// Kept apart from the rest of the link so that programs which hand the link
// another backend (the tests) do not pull in the native one.
#include "link/serial_link.h"

namespace {
CommApi* g_defaultPlatform = nullptr;
}  // namespace

CSerialLink::CSerialLink()
    : CSerialLink(g_defaultPlatform != nullptr ? *g_defaultPlatform : NativeCommApi()) {}

void CSerialLink::UseDefaultPlatform(CommApi* api) {
    g_defaultPlatform = api;
}
