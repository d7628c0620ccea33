#pragma once
// The dialog as the device jobs see it: the members they reach directly,
// without accessors or locks, in the dialog's declaration order. The dialog
// class derives from it; a job gets the dialog as its thread parameter.
//
// Exclusion: only one job runs at a time, because the handler that starts a
// job first disables the three buttons that start jobs, and the job enables
// them again as its last work with the dialog. While a job runs, the dialog's
// own handlers leave m_file, m_link and m_strFilePath alone.

#include "framework/cstring.h"
#include "framework/dialog.h"
#include "framework/file.h"
#include "link/serial_link.h"

class CJobDialog : public CDialog {
  public:
    using CDialog::CDialog;

    CFile m_file;              // every file access of the handlers and the download
    CSerialLink m_link;        // the port, its table of names and the remembered device port
    CButton m_btnVersion;      // 1007 "Product Main F/W Version"
    CProgressCtrl m_progress;  // 1003
    CButton m_btnStart;        // 1002 "Start"
    CButton m_btnFile;         // 1000 "Firmware File"
    CString m_strFilePath;     // the image path, bound to edit 1001

  protected:
    // The dialog is ending while a job may run: the link fails every wait and
    // write from now on, so the job reaches its end at once.
    void CancelJobs() override { m_link.Cancel(); }
};
