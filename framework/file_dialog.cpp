/*
 * Gathers the caller's choices into one request, with null strings turned into empty ones, and has
 * the window system show it through AfxCallOnUi. The stored path changes only when a file was
 * chosen, so a cancelled run keeps the earlier one.
 */
#include "framework/file_dialog.h"

#include "framework/afx_runtime.h"

CFileDialog::CFileDialog(BOOL openFileDialog, const char* defaultExtension, const char* fileName,
                         DWORD flags, const char* filter, CWnd*) {
    m_request.open = openFileDialog != FALSE;
    m_request.defaultExtension = defaultExtension != nullptr ? defaultExtension : "";
    m_request.fileName = fileName != nullptr ? fileName : "";
    m_request.flags = flags;
    m_request.filter = filter != nullptr ? filter : "";
}

INT_PTR CFileDialog::DoModal() {
    std::string path;
    const bool chosen =
        AfxCallOnUi([&] { return AfxWindowSystem().ShowOpenFileDialog(m_request, path); });
    if (!chosen) {
        return IDCANCEL;
    }
    m_path = path;
    return IDOK;
}
