// The message box on a small screen: ctest runs these on an offscreen screen
// of 1024x768 pixels, at scale 1 and at QT_SCALE_FACTOR=2 (a screen of 512x384
// in Qt's units), where the help text is taller than the screen.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include "app/updater_app.h"
#include "framework/afx_runtime.h"
#include "framework/qt/qt_window_system.h"
#include "tests/qt/modal_answer.h"
#include "tests/qt/probe_dialog.h"

namespace {

// The widget's rectangle in the screen's coordinates.
QRect GlobalRect(const QWidget& widget) {
    return QRect(widget.mapToGlobal(QPoint(0, 0)), widget.size());
}

// The label that shows TEXT in BOX, or null.
const QLabel* LabelShowing(const QMessageBox& box, const QString& text) {
    for (const QLabel* label : box.findChildren<QLabel*>()) {
        if (label->text() == text) {
            return label;
        }
    }
    return nullptr;
}

class MessageBoxFitTest : public ::testing::Test {
  protected:
    QtWindowSystem windows;
    WindowSystemScope scope{windows};
    ProbeDialog dialog;
};

TEST_F(MessageBoxFitTest, TheHelpBoxAndItsOkLieWithinTheScreenWithTheWholeTextToRead) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QString help = QString::fromUtf8(kUpdaterHelpText);
    bool answered = false;
    dialog.m_step = [&](ProbeDialog& self) {
        AnswerNextModal<QMessageBox>([&](QMessageBox& box) {
            answered = true;
            SCOPED_TRACE(QStringLiteral("screen %1x%2, box %3x%4 at %5,%6")
                             .arg(screen.width())
                             .arg(screen.height())
                             .arg(box.frameGeometry().width())
                             .arg(box.frameGeometry().height())
                             .arg(box.frameGeometry().x())
                             .arg(box.frameGeometry().y())
                             .toStdString());
            EXPECT_EQ(box.text(), help);
            EXPECT_EQ(box.icon(), QMessageBox::Information);
            EXPECT_TRUE(screen.contains(box.frameGeometry()));
            QAbstractButton* ok = box.button(QMessageBox::Ok);
            ASSERT_NE(ok, nullptr);
            EXPECT_TRUE(ok->isVisible());
            EXPECT_TRUE(screen.contains(GlobalRect(*ok)));
            EXPECT_TRUE(GlobalRect(box).contains(GlobalRect(*ok)));
            // The text is shown whole in the box, or in a part of it that scrolls.
            const QLabel* label = LabelShowing(box, help);
            ASSERT_NE(label, nullptr);
            const auto* area = qobject_cast<const QAbstractScrollArea*>(
                label->parentWidget() != nullptr ? label->parentWidget()->parentWidget() : nullptr);
            if (area == nullptr) {
                EXPECT_TRUE(GlobalRect(box).contains(GlobalRect(*label)));
            } else {
                EXPECT_TRUE(GlobalRect(box).contains(GlobalRect(*area)));
                EXPECT_GE(area->viewport()->height() + area->verticalScrollBar()->maximum(),
                          label->height());
                // Lines are broken to the box's width: nothing to scroll sideways.
                EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0);
            }
            QTest::mouseClick(ok, Qt::LeftButton);
        });
        AfxMessageBox(kUpdaterHelpText, MB_OK | MB_ICONINFORMATION);
        self.EndDialog(IDOK);
    };
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_TRUE(answered);
}

}  // namespace
