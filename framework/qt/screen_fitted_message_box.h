#pragma once
// A message box that stays within its screen's free area. QMessageBox sizes
// itself to its text at a width of half the screen, so a long text on a small
// or scaled screen makes it taller than the screen, its OK out of reach. This
// box is then made wider, up to the screen's width, and where the text is
// still too tall it scrolls inside the box, which keeps its OK in view.

#include <QMessageBox>
#include <QSize>

class QLabel;

class ScreenFittedMessageBox : public QMessageBox {
  public:
    using QMessageBox::QMessageBox;

  protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

  private:
    void FitToScreen();
    void ScrollText(QLabel& label);

    QSize m_fittedSize;  // valid once the box is fitted to the screen
};
