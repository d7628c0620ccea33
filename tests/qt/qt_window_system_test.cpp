// The Qt window system with real widgets: dialog 102 built from its template,
// the stand-ins' calls on the widgets, the keys and gestures the dialog
// manager handles, a worker's calls carried to the UI thread, the end while a
// worker runs, the message box and the open-file dialog.

#include "framework/qt/qt_window_system.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "framework/afx_runtime.h"
#include "framework/file_dialog.h"
#include "framework/qt/dialog_units.h"
#include "framework/win_app.h"
#include "framework/worker_threads.h"
#include "res/resource.h"
#include "res/updater_dialog_template.h"
#include "tests/qt/modal_answer.h"
#include "tests/qt/probe_dialog.h"

namespace {

class QtWindowSystemTest : public ::testing::Test {
  protected:
    // The order of these members matters: the scope takes `windows`, so it comes after it, and
    // destruction runs backwards, so the dialog goes first and the window system last.
    QtWindowSystem windows;
    WindowSystemScope scope{windows};
    ProbeDialog dialog;
};

TEST(DialogUnitsTest, ConvertWithTheFontsBaseUnitsRoundingAsTheSystem) {
    struct Case {
        DialogBaseUnits base;
        int x, y, cx, cy;
        QRect pixels;
    };
    // A horizontal unit is a quarter of the base width, a vertical one an eighth of the base
    // height, each result rounded to the nearest pixel. In the second row 22 * 6 / 4 = 33, 24 * 13
    // / 8 = 39, 62 * 6 / 4 = 93, and 21 * 13 / 8 = 34.125 gives 34.
    const Case cases[] = {
        {{6, 13}, 0, 0, 265, 185, QRect(0, 0, 398, 301)},  // 397.5 and 300.6 round up
        {{6, 13}, 22, 24, 62, 21, QRect(33, 39, 93, 34)},
        {{7, 16}, 1, 1, 3, 5, QRect(2, 2, 5, 10)},   // 1.75, 2, 5.25, 10
        {{5, 13}, 2, 4, 6, 12, QRect(3, 7, 8, 20)},  // halves go up: 2.5, 6.5, 7.5, 19.5
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DialogUnitsToPixels(c.base, c.x, c.y, c.cx, c.cy), c.pixels)
            << c.x << "," << c.y << " " << c.cx << "x" << c.cy;
    }
}

TEST(DialogUnitsTest, BaseUnitsAreHalfTheLettersWidthOver26RoundedAndTheFontsHeight) {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSize(8);
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    const DialogBaseUnits base = BaseUnitsOf(font);
    // 52 letters are measured, so the width over 26 is twice the average; adding 1 before halving
    // rounds to the nearest. A width of 340 gives 13, then 7.
    EXPECT_EQ(base.x, (letters / 26 + 1) / 2);
    EXPECT_EQ(base.y, metrics.height());
    EXPECT_GT(base.x, 0);
}

TEST_F(QtWindowSystemTest, TheDialogIsTemplate102LaidOutInItsFontsDialogUnits) {
    dialog.m_step = [](ProbeDialog& self) {
        QWidget* window = self.Window();
        EXPECT_EQ(window->objectName(), QtWindowSystem::kDialogObjectName);
        EXPECT_EQ(window->windowTitle().toStdString(), kUpdaterDialogTemplate.caption);
        EXPECT_TRUE(window->isVisible());
        const DialogBaseUnits base = BaseUnitsOf(window->font());
        EXPECT_EQ(window->size(), DialogUnitsToPixels(base, 0, 0, kUpdaterDialogTemplate.cx,
                                                      kUpdaterDialogTemplate.cy)
                                      .size());
        EXPECT_EQ(window->minimumSize(), window->maximumSize());  // it cannot be resized
        for (const ControlTemplate& control : kUpdaterDialogTemplate.controls) {
            // Names the control's id in a failure, since the checks below are the same for each
            // control.
            SCOPED_TRACE(control.id);
            auto* widget = self.Control<QWidget>(control.id);
            ASSERT_NE(widget, nullptr);
            EXPECT_EQ(widget->geometry(),
                      DialogUnitsToPixels(base, control.x, control.y, control.cx, control.cy));
            EXPECT_TRUE(widget->isEnabled());
        }
        // The proportions of the template: "Start" is 100 of the dialog's 265 units wide.
        const double startShare =
            self.Control<QWidget>(IDC_START)->width() / static_cast<double>(window->width());
        // The tolerance covers the rounding of both widths to whole pixels: with a base width of 6
        // they are 150 and 398, a share of 0.3769 against 0.3774.
        EXPECT_NEAR(startShare, 100.0 / 265.0, 0.01);

        EXPECT_EQ(self.Control<QPushButton>(IDC_FIRMWARE_FILE)->text(), "Firmware File");
        EXPECT_EQ(self.Control<QPushButton>(IDC_START)->text(), "Start");
        EXPECT_EQ(self.Control<QLabel>(IDC_FILE_VERSION_LABEL)->text(), "F/W File Version");
        EXPECT_EQ(self.Control<QLineEdit>(IDC_FILE_PATH)->text(), "");
        // The multi-line button breaks its caption between words, and the
        // framework reads it back whole.
        const QString multiline = self.Control<QPushButton>(IDC_READ_VERSION)->text();
        EXPECT_TRUE(multiline.contains(QLatin1Char('\n'))) << multiline.toStdString();
        EXPECT_EQ(QString(multiline).replace(QLatin1Char('\n'), QLatin1Char(' ')),
                  "Product Main F/W Version");
        CString text;
        self.GetDlgItemText(IDC_READ_VERSION, text);
        EXPECT_EQ(text, "Product Main F/W Version");
        // The statics' sunken frames, centred texts.
        auto* label = self.Control<QLabel>(IDC_DEVICE_VERSION);
        EXPECT_EQ(label->frameShadow(), QFrame::Sunken);
        EXPECT_EQ(label->alignment(), Qt::AlignHCenter | Qt::AlignVCenter);
        EXPECT_FALSE(self.Control<QProgressBar>(IDC_PROGRESS)->isTextVisible());
        // Both sizes of the icon.
        const QList<QSize> sizes = window->windowIcon().availableSizes();
        EXPECT_TRUE(sizes.contains(QSize(16, 16)) && sizes.contains(QSize(32, 32)));

        // Centred on the screen (QRect's centre rounds each odd size down).
        const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
        EXPECT_LE(std::abs(window->geometry().center().x() - work.center().x()), 2);
        EXPECT_LE(std::abs(window->geometry().center().y() - work.center().y()), 2);
        // The first control that takes the focus and is enabled has it.
        EXPECT_EQ(window->focusWidget(), self.Control<QWidget>(IDC_FIRMWARE_FILE));
        window->close();  // the close box
    };
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    // The widget lives only as long as the modal run, so the window system must not go on handing
    // out its pointer.
    EXPECT_EQ(windows.DialogWidget(), nullptr);
}

TEST_F(QtWindowSystemTest, TheStandInsCallsActOnTheWidgets) {
    dialog.m_step = [](ProbeDialog& self) {
        self.SetDlgItemText(IDC_DEVICE_VERSION, "1.02");
        EXPECT_EQ(self.Control<QLabel>(IDC_DEVICE_VERSION)->text(), "1.02");
        // 5004 characters show whether a long path is cut on its way through the edit. The member
        // is cleared between the two exchanges, so the text compared at the end can only have come
        // from the widget.
        self.m_strFilePath = std::string(5000, 'p') + ".bin";
        self.UpdateData(FALSE);
        const std::string typed = self.m_strFilePath;
        self.m_strFilePath.clear();
        self.UpdateData(TRUE);
        EXPECT_EQ(self.m_strFilePath, typed);

        // The result tells whether the control was disabled before the call, not whether the call
        // succeeded.
        EXPECT_FALSE(self.m_btnStart.EnableWindow(FALSE));  // it was enabled
        EXPECT_FALSE(self.Control<QWidget>(IDC_START)->isEnabled());
        EXPECT_TRUE(self.m_btnStart.EnableWindow(TRUE));  // it was disabled

        auto* bar = self.Control<QProgressBar>(IDC_PROGRESS);
        // The earlier range comes back in two halves; positions stay in the range.
        EXPECT_EQ(self.m_progress.SendMessage(PBM_SETRANGE32, 0, 640), MAKELPARAM(0, 100));
        // SetPos returns the position before the call: 0 here, then 320. The 999 below is past the
        // maximum of 640, so the bar stops at 640.
        EXPECT_EQ(self.m_progress.SetPos(320), 0);
        EXPECT_EQ(bar->value(), 320);
        EXPECT_EQ(bar->maximum(), 640);
        EXPECT_EQ(self.m_progress.SetPos(999), 320);
        EXPECT_EQ(bar->value(), 640);
        self.EndDialog(IDOK);
    };
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

// m_handled only grows, so the counts below add up: three typed characters make 3, the paste 4,
// the text set by the dialog 5, and the exchange leaves it at 5.
TEST_F(QtWindowSystemTest, TheEditNotifiesEveryChangeTypedPastedOrSetButNotDuringAnExchange) {
    dialog.m_step = [](ProbeDialog& self) {
        auto* edit = self.Control<QLineEdit>(IDC_FILE_PATH);
        edit->setFocus();
        QTest::keyClicks(edit, "a.b");
        EXPECT_EQ(self.m_handled.size(), 3u);  // one a character
        QApplication::clipboard()->setText(QStringLiteral("/tmp/x.bin"));
        edit->selectAll();
        edit->paste();  // over the selection: one change
        EXPECT_EQ(self.m_handled.size(), 4u);
        self.SetDlgItemText(IDC_FILE_PATH, "set by the dialog");
        EXPECT_EQ(self.m_handled.size(), 5u);
        self.m_strFilePath = "exchanged";
        // The edit's text does change here, as the check on it below shows, so an unchanged count
        // means that the notice was held back.
        self.UpdateData(FALSE);
        EXPECT_EQ(self.m_handled.size(), 5u);
        EXPECT_EQ(edit->text(), "exchanged");
        for (const std::string& handled : self.m_handled) {
            EXPECT_EQ(handled, "path changed");
        }
        self.EndDialog(IDCANCEL);
    };
    dialog.DoModal();
}

struct KeyCase {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    unsigned focus;  // control with the focus, 0 for the edit
    INT_PTR result;  // 0: the dialog stays
    // The first entry expected in m_handled; empty when no handler should have run.
    const char* handled;
};

// GoogleTest finds this overload through the argument's type and prints the case's name instead of
// the struct's raw bytes.
void PrintTo(const KeyCase& c, std::ostream* out) {
    *out << c.name;
}

class QtWindowSystemKeyTest : public QtWindowSystemTest,
                              public ::testing::WithParamInterface<KeyCase> {};

TEST_P(QtWindowSystemKeyTest, KeysDoWhatTheDialogManagerDoes) {
    const KeyCase& c = GetParam();
    INT_PTR result = 0;
    dialog.m_step = [&](ProbeDialog& self) {
        QWidget* focus = self.Control<QWidget>(c.focus == 0 ? IDC_FILE_PATH : c.focus);
        focus->setFocus();
        QTest::keyClick(focus, c.key, c.modifiers);
        // A key that ends the dialog has hidden it by the time keyClick returns, so "visible" and
        // "ending" must be opposites already. When the key leaves the dialog open, the step has to
        // end it itself or DoModal would not return; the 0 it passes is the result that such a
        // case expects.
        const bool stays = !self.IsEnding();
        EXPECT_EQ(self.Window()->isVisible(), stays);
        if (stays) {
            self.EndDialog(0);
        }
    };
    result = dialog.DoModal();
    EXPECT_EQ(result, c.result);
    const std::string handled = dialog.m_handled.empty() ? "" : dialog.m_handled.front();
    EXPECT_EQ(handled, c.handled);
}

// Enter has two outcomes that depend on the focus: from the edit it ends the dialog with IDOK, on
// "Start" it clicks that button and the dialog stays. Shift+F1 leaves no entry, which shows that
// help needs F1 without the modifier.
INSTANTIATE_TEST_SUITE_P(
    Keys, QtWindowSystemKeyTest,
    ::testing::Values(KeyCase{"Escape", Qt::Key_Escape, Qt::NoModifier, 0, IDCANCEL, ""},
                      KeyCase{"AltF4", Qt::Key_F4, Qt::AltModifier, 0, IDCANCEL, ""},
                      KeyCase{"EnterInTheEdit", Qt::Key_Return, Qt::NoModifier, 0, IDOK, ""},
                      KeyCase{"EnterOnStart", Qt::Key_Return, Qt::NoModifier, IDC_START, 0,
                              "start clicked"},
                      KeyCase{"F1", Qt::Key_F1, Qt::NoModifier, 0, 0, "help"},
                      KeyCase{"ShiftF1", Qt::Key_F1, Qt::ShiftModifier, 0, 0, ""}),
    [](const ::testing::TestParamInfo<KeyCase>& param) { return std::string(param.param.name); });

TEST_F(QtWindowSystemTest, AWorkersCallsRunOnTheUiThreadWhileItWaits) {
    // Written by the step before it calls StartJob, so the value is in place before the worker
    // that compares against it exists.
    std::thread::id uiThread;
    dialog.m_job = [&](ProbeDialog& self) {
        EXPECT_FALSE(windows.OnUiThread());
        for (int i = 1; i <= 50; ++i) {
            // Called straight from the worker. The bar is then read in a separate call to the UI
            // thread, so finding i there in each round shows that the two calls took effect in the
            // order they were made.
            self.m_progress.SetPos(i);
            // The call has run when SendToUi returns: its effect is there.
            std::thread::id ranOn;
            int shown = 0;
            windows.SendToUi([&] {
                ranOn = std::this_thread::get_id();
                shown = self.Control<QProgressBar>(IDC_PROGRESS)->value();
            });
            EXPECT_EQ(ranOn, uiThread);
            EXPECT_EQ(shown, i);
        }
        // What the call throws reaches the worker.
        EXPECT_THROW(windows.SendToUi([] { throw std::runtime_error("refused"); }),
                     std::runtime_error);
    };
    dialog.m_step = [&](ProbeDialog& self) {
        uiThread = std::this_thread::get_id();
        self.StartJob();
        // Told once the worker has returned.
        QTimer::singleShot(0, self.Window(), [&self] {
            // The dialog is ended only when the jobs' end has been recorded, since m_handled would
            // otherwise be checked too early. The timer is a child of the window and goes with it;
            // it is stopped before EndDialog so that a further tick cannot end the dialog twice.
            const auto poll = new QTimer(self.Window());
            QObject::connect(poll, &QTimer::timeout, [&self, poll] {
                if (!self.m_handled.empty()) {
                    poll->stop();
                    self.EndDialog(IDOK);
                }
            });
            poll->start(5);
        });
    };
    EXPECT_EQ(dialog.DoModal(), IDOK);
    // One job gives one notice, however many calls the worker made to the UI thread.
    EXPECT_EQ(dialog.m_handled, std::vector<std::string>{"jobs ended"});
    EXPECT_EQ(AfxRunningWorkers(), 0);
}

struct CloseCase {
    const char* name;
    // Receives the edit, which has the focus: the close box is reached through its window, while
    // the keys are sent to the edit itself.
    std::function<void(QWidget&)> gesture;
    INT_PTR result;
};

void PrintTo(const CloseCase& c, std::ostream* out) {
    *out << c.name;
}

class QtWindowSystemCloseTest : public QtWindowSystemTest,
                                public ::testing::WithParamInterface<CloseCase> {};

TEST_P(QtWindowSystemCloseTest, ClosingDuringAJobHidesTheDialogAtOnceAndAwaitsTheJob) {
    std::atomic<bool> hiddenBeforeJobReturned{false};
    dialog.m_job = [&](ProbeDialog& self) {
        // A job that goes on calling the dialog until it is told to stop.
        int i = 0;
        // Only CancelJobs sets m_cancelled, so leaving this loop shows that the close asked the
        // job to stop. It also keeps the worker busy with calls at the moment of the gesture.
        while (!self.m_cancelled) {
            // The remainder keeps the position between 0 and 99, inside the bar's initial range of
            // 0 to 100.
            self.m_progress.SetPos(++i % 100);
        }
        // The visibility is read on the UI thread and returned to the worker, which is still
        // inside its job here; true means that the dialog was hidden before the job ended.
        hiddenBeforeJobReturned = AfxCallOnUi([&] { return !self.Window()->isVisible(); });
        self.m_progress.SetPos(0);  // still served while hidden
    };
    dialog.m_step = [&](ProbeDialog& self) {
        self.StartJob();
        QWidget* edit = self.Control<QWidget>(IDC_FILE_PATH);
        edit->setFocus();
        GetParam().gesture(*edit);
        // Checked in the same step, straight after the gesture: hiding does not wait for the
        // worker to finish.
        EXPECT_FALSE(self.Window()->isVisible());
    };
    EXPECT_EQ(dialog.DoModal(), GetParam().result);
    // DoModal must not return before the job has: the job holds references to the dialog and to
    // this test's locals.
    EXPECT_TRUE(dialog.m_jobReturned);
    EXPECT_TRUE(hiddenBeforeJobReturned);
    EXPECT_EQ(AfxRunningWorkers(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Gestures, QtWindowSystemCloseTest,
    ::testing::Values(
        CloseCase{"CloseBox", [](QWidget& focus) { focus.window()->close(); }, IDCANCEL},
        CloseCase{"Escape", [](QWidget& focus) { QTest::keyClick(&focus, Qt::Key_Escape); },
                  IDCANCEL},
        CloseCase{"AltF4",
                  [](QWidget& focus) { QTest::keyClick(&focus, Qt::Key_F4, Qt::AltModifier); },
                  IDCANCEL},
        CloseCase{"Enter", [](QWidget& focus) { QTest::keyClick(&focus, Qt::Key_Return); }, IDOK}),
    [](const ::testing::TestParamInfo<CloseCase>& param) { return std::string(param.param.name); });

TEST_F(QtWindowSystemTest, AMessageBoxIsOkOnlyWithTheExclamationTitledByTheProgramAndModal) {
    int answer = 0;
    dialog.m_job = [&](ProbeDialog& self) {
        answer = AfxMessageBox("File Open Failed");  // asked for from a worker
        // The second box opens on the UI thread, within a call that the worker is waiting for, and
        // EndDialog follows only once that box has been answered.
        AfxCallOnUi([&] {
            AfxMessageBox("help", MB_OK | MB_ICONINFORMATION);
            self.EndDialog(IDOK);
        });
    };
    dialog.m_step = [&](ProbeDialog& self) {
        // Set up before the job starts, because the first box can appear as soon as the worker
        // runs. That box is asked for without a type and must still show the warning sign.
        AnswerNextModal<QMessageBox>([&self](QMessageBox& box) {
            EXPECT_EQ(box.objectName(), QtWindowSystem::kMessageBoxObjectName);
            EXPECT_EQ(box.text(), "File Open Failed");
            EXPECT_EQ(box.windowTitle().toStdString(), AfxGetAppName());
            EXPECT_EQ(box.icon(), QMessageBox::Warning);
            EXPECT_EQ(box.standardButtons(), QMessageBox::Ok);
            EXPECT_EQ(box.parentWidget(), self.Window());
            EXPECT_TRUE(box.isModal());
            QTest::mouseClick(box.button(QMessageBox::Ok), Qt::LeftButton);
            // Set up only after the click has dismissed the first box; a timer started earlier
            // could find that same box again and answer it in place of the second.
            AnswerNextModal<QMessageBox>([](QMessageBox& help) {
                EXPECT_EQ(help.icon(), QMessageBox::Information);  // its type names its own
                QTest::keyClick(&help, Qt::Key_Return);
            });
        });
        self.StartJob();
    };
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(answer, IDOK);
}

TEST_F(QtWindowSystemTest, AnExceptionInAHandlerEndsTheDialogAndTellsTheUserOnceItHasGone) {
    dialog.m_onStart = [] { throw std::runtime_error("the handler broke"); };
    dialog.m_step = [](ProbeDialog& self) {
        // The click is delivered before mouseClick returns, so the handler has already thrown. The
        // exception must have been caught on the way: if it came out of this call, the checks
        // below would not run.
        QTest::mouseClick(self.Control<QPushButton>(IDC_START), Qt::LeftButton);
        EXPECT_TRUE(self.IsEnding());
        EXPECT_FALSE(self.Window()->isVisible());
        // The error box comes up after the dialog has gone, so its answer is prepared now. The
        // timer belongs to the application object, not to the window, and so outlives the dialog.
        AnswerNextModal<QMessageBox>([](QMessageBox& box) {
            EXPECT_EQ(box.icon(), QMessageBox::Critical);
            EXPECT_NE(box.text().toStdString().find(
                          "closed after an unexpected error: the handler broke"),
                      std::string::npos)
                << box.text().toStdString();
            box.accept();
        });
    };
    // -1 sets an end through an error apart from IDOK and IDCANCEL.
    EXPECT_EQ(dialog.DoModal(), -1);
}

TEST_F(QtWindowSystemTest, TheOpenFileDialogShowsTheFilterAndNameAndAddsTheDefaultExtension) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    std::string chosen;
    INT_PTR answer = 0;
    dialog.m_step = [&](ProbeDialog& self) {
        // Prepared before DoModal, which blocks this step until the file dialog is answered; the
        // timer fires from the loop that runs inside it.
        AnswerNextModal<QFileDialog>([&](QFileDialog& files) {
            EXPECT_EQ(files.objectName(), QtWindowSystem::kFileDialogObjectName);
            EXPECT_EQ(files.nameFilters(), QStringList{"binary file(*.bin)"});
            EXPECT_EQ(files.parentWidget(), self.Window());
            auto* name = files.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            EXPECT_EQ(name->text(), "*.bin");
            // The name is typed without an extension, so "image" has to come back as "image.bin",
            // completed from the "bin" given to the constructor.
            name->setText(QDir(folder.path()).filePath(QStringLiteral("image")));
            // Called by name because QFileDialog declares accept as protected; the meta-object
            // system reaches a slot whatever its C++ access.
            QMetaObject::invokeMethod(&files, "accept");  // the dialog's Open
        });
        // The filter pairs a caption with its pattern, separated by bars: only the caption,
        // "binary file(*.bin)", appears among the name filters checked above.
        CFileDialog files(TRUE, "bin", "*.bin", OFN_HIDEREADONLY, "binary file(*.bin)|*.bin|",
                          nullptr);
        answer = files.DoModal();
        chosen = files.GetPathName();
        // Each answer serves one window and then stops its timer, so the second dialog needs its
        // own.
        AnswerNextModal<QFileDialog>([](QFileDialog& shown) { shown.reject(); });
        CFileDialog cancelled(TRUE, "bin", "*.bin", OFN_HIDEREADONLY, "binary file(*.bin)|*.bin|",
                              nullptr);
        EXPECT_EQ(cancelled.DoModal(), IDCANCEL);
        self.EndDialog(IDOK);
    };
    dialog.DoModal();
    EXPECT_EQ(answer, IDOK);
    EXPECT_EQ(chosen, QDir(folder.path()).filePath(QStringLiteral("image.bin")).toStdString());
}

}  // namespace
