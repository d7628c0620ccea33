#include <windows.h>

#include <random>

#include "cli/system/private_folder.h"
#include "platform/win32/system_message.h"

std::string MakePrivateFolder(const std::string& purpose, std::string& problem) {
    // The user's own temporary folder, whose access list admits only the user.
    char base[MAX_PATH + 1];
    const DWORD size = GetTempPathA(sizeof base, base);
    if (size == 0 || size > MAX_PATH) {
        problem = SystemMessageText(GetLastError());
        return "";
    }
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string folder = std::string(base);
        folder.append("kelvane-").append(purpose).append("-").append(std::to_string(random()));
        if (CreateDirectoryA(folder.c_str(), nullptr)) {
            return folder;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    problem = SystemMessageText(GetLastError());
    return "";
}
