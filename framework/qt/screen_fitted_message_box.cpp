#include "framework/qt/screen_fitted_message_box.h"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMargins>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <algorithm>

namespace {

// The window frame the desktop adds around the box. It is known only once a
// window is shown and framed, so the box's parent lends its own; before the
// desktop has framed the parent, the style's caption and border stand in.
QMargins FrameOf(const QWidget& box) {
    if (const QWidget* parent = box.parentWidget(); parent != nullptr) {
        const QWidget* window = parent->window();
        const QRect frame = window->frameGeometry();
        const QRect client = window->geometry();
        if (window->isVisible() && frame != client) {
            return {client.left() - frame.left(), client.top() - frame.top(),
                    frame.right() - client.right(), frame.bottom() - client.bottom()};
        }
    }
    const QStyle* style = box.style();
    const int border = style->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, &box);
    const int caption = style->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &box);
    return {border, caption + border, border, border};
}

}  // namespace

void ScreenFittedMessageBox::showEvent(QShowEvent* event) {
    // QMessageBox sizes the box to its text here, and QDialog places it.
    QMessageBox::showEvent(event);
    FitToScreen();
}

bool ScreenFittedMessageBox::event(QEvent* event) {
    // QMessageBox sizes the box to its text again on each layout request, which
    // would undo the fit (and show the box at its first size for a moment).
    if (event->type() == QEvent::LayoutRequest && m_fittedSize.isValid()) {
        return QDialog::event(event);
    }
    return QMessageBox::event(event);
}

void ScreenFittedMessageBox::FitToScreen() {
    const QRect available = screen()->availableGeometry();
    const QMargins frame = FrameOf(*this);
    const QSize room = available.size().shrunkBy(frame);
    if (height() <= room.height() && width() <= room.width()) {
        return;
    }
    // Wider first, which takes fewer lines; on a large screen no wider than
    // twice the box's own width, which stays readable.
    const int width = std::min(room.width(), 2 * this->width());
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width)
                                                     : layout()->totalMinimumSize().height();
    m_fittedSize = QSize(width, std::min(height, room.height()));
    if (height > room.height()) {
        // QMessageBox's own label for the text, in its grid.
        if (auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
            ScrollText(*label);
        }
    }
    setFixedSize(m_fittedSize);

    // Placed again as QDialog places a box, for its new size: centred on its
    // parent, within the screen. QDialog keeps the box's own area within it,
    // and this the frame too.
    adjustPosition(parentWidget());
    QRect outer = geometry().marginsAdded(frame);
    outer.moveLeft(
        std::clamp(outer.left(), available.left(), available.right() - outer.width() + 1));
    outer.moveTop(
        std::clamp(outer.top(), available.top(), available.bottom() - outer.height() + 1));
    // The box's own area: QWidget::move places the frame only where Qt knows it.
    setGeometry(QRect(outer.topLeft() + QPoint(frame.left(), frame.top()), size()));
}

void ScreenFittedMessageBox::ScrollText(QLabel& label) {
    auto* grid = qobject_cast<QGridLayout*>(layout());
    if (grid == nullptr) {
        return;  // another Qt's layout: the box keeps its size within the screen
    }
    auto* area = new QScrollArea(this);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidgetResizable(true);
    // The box's own background behind the text, as without the area.
    area->viewport()->setAutoFillBackground(false);
    delete grid->replaceWidget(&label, area);
    area->setWidget(&label);
    label.setAutoFillBackground(false);
    // Broken into lines of the area's width, never scrolled sideways.
    label.setWordWrap(true);
}
