/*
 * Shares one serial backend across the process, built on first use.
 */
#include "platform/posix/posix_comm_api.h"

CommApi& NativeCommApi() {
    static PosixCommApi api;
    return api;
}
