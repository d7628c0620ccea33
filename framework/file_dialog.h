#pragma once
// The standard open-file dialog in the shape of the framework's CFileDialog.

#include "framework/cstring.h"
#include "framework/window_system.h"
#include "framework/wnd.h"

class CFileDialog {
  public:
    // filter: "text|pattern|" pairs, as the framework takes them.
    explicit CFileDialog(BOOL openFileDialog, const char* defaultExtension = nullptr,
                         const char* fileName = nullptr,
                         DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                         const char* filter = nullptr, CWnd* parent = nullptr);
    virtual ~CFileDialog() = default;

    // IDOK when the user chose a file, IDCANCEL otherwise.
    virtual INT_PTR DoModal();
    // The full path of the chosen file.
    CString GetPathName() const { return m_path; }
    const FileDialogRequest& Request() const { return m_request; }

  private:
    FileDialogRequest m_request;
    CString m_path;
};
