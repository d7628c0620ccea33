#include "framework/qt/dialog_window.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <utility>

DialogWindow::DialogWindow(std::function<void(WORD)> command)
    : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_command(std::move(command)) {}

void DialogWindow::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers modifiers =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    switch (event->key()) {
        case Qt::Key_Escape:
            m_command(IDCANCEL);
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // A push button here has no default role of its own: the
            // focused one takes Enter as a click, as on Windows.
            if (auto* button = qobject_cast<QPushButton*>(focusWidget());
                button != nullptr && isAncestorOf(button)) {
                button->click();
            } else {
                m_command(IDOK);
            }
            return;
        case Qt::Key_F1:
            // Only with Shift, Ctrl and Alt up, as the system sends WM_HELP.
            if (modifiers == Qt::NoModifier) {
                m_command(static_cast<WORD>(ID_HELP));
            }
            return;
        case Qt::Key_F4:
            // The window manager takes Alt+F4 itself where there is one.
            if (modifiers == Qt::AltModifier) {
                m_command(IDCANCEL);
                return;
            }
            break;
        default:
            break;
    }
    QWidget::keyPressEvent(event);
}

void DialogWindow::closeEvent(QCloseEvent* event) {
    // The window stays until the dialog has ended and its jobs have returned;
    // the dialog hides it at once.
    event->ignore();
    m_command(IDCANCEL);
}
