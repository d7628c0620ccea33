/*
 * Shares one Win32CommApi across the program, built at the first call.
 */
#include "platform/win32/win32_comm_api.h"

CommApi& NativeCommApi() {
    static Win32CommApi api;
    return api;
}
