#pragma once
// The dialog's top-level window: a fixed-size window with a caption and only
// the close box. It turns the keys and gestures that the Windows dialog
// manager handles itself into the dialog's commands: Esc, the close box and
// Alt+F4 into IDCANCEL; Enter into a click on the focused push button, or
// IDOK when no push button has the focus; F1 into the Help command.

#include <QWidget>
#include <functional>

#include "framework/win_defs.h"

class DialogWindow : public QWidget {
  public:
    // `command` receives IDOK, IDCANCEL or ID_HELP.
    explicit DialogWindow(std::function<void(WORD)> command);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    std::function<void(WORD)> m_command;
};
