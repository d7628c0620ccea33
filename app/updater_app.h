#pragma once
// The application object: runs the updater's dialog modally and ends the
// program when it closes.

#include "framework/message_map.h"
#include "framework/win_app.h"

class CUpdaterApp : public CWinApp {
  public:
    CUpdaterApp() = default;
    ~CUpdaterApp() override = default;

    BOOL InitInstance() override;
    bool OnCmdMsg(UINT id, WORD code) override;
    // F1: no help file comes with the program; a short text says what it does.
    void WinHelp(DWORD context) override;

  private:
    static const MessageMapEntry<CWinApp> kMessageMap[];
};

// The help text that F1 shows.
extern const char* const kUpdaterHelpText;
