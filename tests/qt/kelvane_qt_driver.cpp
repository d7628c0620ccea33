// kelvane's dialog driven end to end for scripts/test-qt-gui.sh: the same
// application object on the Qt window system (xcb under Xvfb), walking the
// emulator's port, worked from a timer on the UI thread with QTest's key and
// mouse events on the real widgets. It types the image's path, presses
// "Start", reads the bar as it moves, accepts "Success Download!", checks
// the versions shown and closes the dialog with Esc. Each check prints
// "ok TEXT" or "FAIL TEXT"; the exit status is the number of failures.
//
// usage: kelvane-qt-driver --port PTY --image PATH --before V --after V
//                          [--shots DIR] [--timeout SECONDS]

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "app/kelvane_qt_run.h"
#include "framework/afx_runtime.h"
#include "framework/qt/qt_window_system.h"
#include "res/resource.h"

namespace {

// Filled by ParseOptions. Ports are held without "/dev/", so "/dev/pts/3" is kept as "pts/3".
struct DriverOptions {
    std::vector<std::string> ports;
    std::string image;
    std::string before;
    std::string after;
    QString shots;  // empty: no screenshots
    int timeoutSeconds = 60;
};

// A state machine moved on by a 20 ms timer on the UI thread. The timer also fires inside the
// loops that message boxes run, which is how Step can answer a box while the code that opened it
// is still waiting. A state waits by doing nothing until its condition holds; a condition that is
// never met is ended by GiveUp.
class Driver {
  public:
    explicit Driver(DriverOptions options) : m_options(std::move(options)) {}

    int Failures() const { return m_failures; }

    void Start() {
        // The handler uses `this` without a context object, which holds because m_tick is a member
        // and goes with the driver.
        QObject::connect(&m_tick, &QTimer::timeout, [this] { Step(); });
        m_tick.start(20);
        // One limit for the whole run, not per state. With m_tick as context the call is dropped
        // if the driver is gone first.
        QTimer::singleShot(m_options.timeoutSeconds * 1000, &m_tick, [this] { GiveUp(); });
    }

  private:
    // GiveUp prints the number, counted from 0, so "stuck in step 3" is Download. A state put in
    // between shifts those after it.
    enum class State {
        WaitDialog,
        WaitDeviceVersion,
        Help,
        Download,
        MessageUp,
        WaitNewVersion,
        Closing,
        Done
    };

    // A failed check is counted and the run goes on. endl flushes, so the lines printed so far
    // survive a crash.
    void Check(bool passed, const std::string& text) {
        std::cout << (passed ? "ok " : "FAIL ") << text << std::endl;
        m_failures += passed ? 0 : 1;
    }

    // Searched for anew at each call and null unless the dialog is visible, so no pointer to a
    // closed dialog is kept.
    QWidget* Dialog() const {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == QtWindowSystem::kDialogObjectName && widget->isVisible()) {
                return widget;
            }
        }
        return nullptr;
    }

    // Finds a control by its object name, which is made from the resource id: 1001 would give
    // "control-1001". Null when the dialog is not up, or when the child with that name is of
    // another widget type.
    template <typename Widget>
    Widget* Control(unsigned id) const {
        QWidget* dialog = Dialog();
        return dialog == nullptr ? nullptr
                                 : dialog->findChild<Widget*>(QStringLiteral("control-%1").arg(id));
    }

    std::string LabelText(unsigned id) const {
        const QLabel* label = Control<QLabel>(id);
        return label == nullptr ? std::string() : label->text().toStdString();
    }

    // Takes the enabled IDC_READ_VERSION button as the sign that no work is going on. An open box
    // counts as busy, even if the button behind it is enabled.
    bool Idle() const {
        const QPushButton* read = Control<QPushButton>(IDC_READ_VERSION);
        return read != nullptr && read->isEnabled() && QApplication::activeModalWidget() == nullptr;
    }

    // A shot that cannot be written is a failed check. The folder is not created here, so it has
    // to exist.
    void Save(const QPixmap& shot, const char* name) {
        const QString path = QDir(m_options.shots).filePath(QString::fromLatin1(name));
        Check(shot.save(path), "screenshot " + path.toStdString());
    }

    // The screen where the dialog is, with its frame and caption when a window
    // manager draws them, and whatever lies on top (a box).
    QPixmap ScreenOverDialog() {
        // Dialog() is not tested for null: call this while the dialog is up. Window 0 is the whole
        // screen, so the grab holds what is really displayed there rather than the widget's own
        // drawing.
        const QRect area = Dialog()->frameGeometry();
        return Dialog()->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    }

    // The box and its OK where the user can reach them, on the screen's free area.
    void CheckWithinScreen(QMessageBox& box) {
        const QRect screen = box.screen()->availableGeometry();
        const QRect frame = box.frameGeometry();
        const QAbstractButton* ok = box.button(QMessageBox::Ok);
        // A button's position is relative to its parent, so it is mapped to global coordinates
        // before it is compared with the screen.
        const QRect okArea(ok->mapToGlobal(QPoint(0, 0)), ok->size());
        Check(screen.contains(frame) && screen.contains(okArea),
              QStringLiteral("the help box (%1x%2 at %3,%4) and its OK lie within the %5x%6 screen")
                  .arg(frame.width())
                  .arg(frame.height())
                  .arg(frame.x())
                  .arg(frame.y())
                  .arg(screen.width())
                  .arg(screen.height())
                  .toStdString());
    }

    void ShootDialog() {
        if (!m_options.shots.isEmpty()) {
            Save(ScreenOverDialog(), "dialog.png");
        }
    }

    void ShootScreenOverDialog() {
        if (!m_options.shots.isEmpty()) {
            Save(ScreenOverDialog(), "message.png");
        }
    }

    // Runs once per tick. Most states move on even when their checks failed, so one wrong text
    // does not hide the results that follow.
    void Step() {
        switch (m_state) {
            case State::WaitDialog:
                if (Dialog() != nullptr) {
                    Check(Dialog()->windowTitle() == "QV-7730 KelvaneV1.02",
                          "the dialog is up with its caption");
                    m_state = State::WaitDeviceVersion;
                }
                break;
            case State::WaitDeviceVersion:
                // The version is compared once, as soon as the dialog is idle, so a wrong one
                // fails here with the text shown. WaitNewVersion instead waits for the right text,
                // and a wrong one there ends in GiveUp.
                if (Idle()) {
                    Check(LabelText(IDC_DEVICE_VERSION) == m_options.before,
                          "the device's version " + m_options.before + " shown (it shows '" +
                              LabelText(IDC_DEVICE_VERSION) + "')");
                    // The help box runs its own loop inside the key's handling:
                    // pressed from a timer of its own, so this one goes on ticking.
                    m_state = State::Help;
                    QTimer::singleShot(0, &m_tick, [this] {
                        QTest::keyClick(Control<QLineEdit>(IDC_FILE_PATH), Qt::Key_F1);
                    });
                }
                break;
            // The counter is the condition's last operand, so it goes up only on ticks with a
            // visible box. Ten of them are about 200 ms.
            case State::Help:
                // Drawn and placed by the window manager by now: checked, shot, then OK.
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                    box != nullptr && box->isVisible() && ++m_ticksWithBox == 10) {
                    // MessageUp counts with the same field and tests for exactly 10, so a count
                    // left at 10 would step past it and the box would never be answered.
                    m_ticksWithBox = 0;
                    Check(box->text().startsWith("Kelvane updates the firmware of a QV-7730.") &&
                              box->icon() == QMessageBox::Information,
                          "F1 shows the help text");
                    CheckWithinScreen(*box);
                    if (!m_options.shots.isEmpty()) {
                        const QRect area = box->frameGeometry();
                        Save(box->screen()->grabWindow(0, area.x(), area.y(), area.width(),
                                                       area.height()),
                             "help.png");
                    }
                    QTest::keyClick(box, Qt::Key_Return);
                    // This tick runs inside the help box's loop, which can return only after Step
                    // does. The path is typed and the download started before then, with the box
                    // already closed.
                    TypePathAndStart();
                }
                break;
            case State::Download:
                WatchDownload();
                break;
            case State::MessageUp:
                // Drawn on the display by now: shot, then OK.
                if (++m_ticksWithBox == 10) {
                    // Used without a null test: WatchDownload enters this state with a visible
                    // box, and the click below is what closes it.
                    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                    ShootScreenOverDialog();
                    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
                    m_state = State::WaitNewVersion;
                }
                break;
            case State::WaitNewVersion:
                // The label is part of the condition because the dialog may be idle before it
                // shows the new version.
                if (Idle() && LabelText(IDC_DEVICE_VERSION) == m_options.after) {
                    Check(true, "the device's new version " + m_options.after + " shown");
                    Check(LabelText(IDC_FILE_VERSION) == m_options.after,
                          "the image's version still shown");
                    Check(Control<QProgressBar>(IDC_PROGRESS)->value() ==
                              Control<QProgressBar>(IDC_PROGRESS)->maximum(),
                          "the bar stands full");
                    ShootDialog();
                    // Closing the dialog lets RunKelvane return in main. The driver outlives that
                    // call, so setting the state afterwards is still valid.
                    QTest::keyClick(Control<QLineEdit>(IDC_FILE_PATH), Qt::Key_Escape);
                    m_state = State::Closing;
                }
                break;
            case State::Closing:
                break;  // the dialog's end ends the program
            case State::Done:
                break;
        }
    }

    // Sends one key event per character, as a user's typing would. The label and the buttons are
    // checked right after the events, with no return to the loop between, so the dialog has to
    // update them while it handles the key or the click.
    void TypePathAndStart() {
        auto* edit = Control<QLineEdit>(IDC_FILE_PATH);
        edit->setFocus();
        QTest::keyClicks(edit, QString::fromStdString(m_options.image));
        Check(LabelText(IDC_FILE_VERSION) == m_options.after,
              "typing the path shows the image's version " + m_options.after + " (it shows '" +
                  LabelText(IDC_FILE_VERSION) + "')");
        auto* start = Control<QPushButton>(IDC_START);
        Check(start->isEnabled(), "\"Start\" is enabled for the typed image");
        QTest::mouseClick(start, Qt::LeftButton);
        Check(!start->isEnabled() && !Control<QPushButton>(IDC_FIRMWARE_FILE)->isEnabled(),
              "the buttons are disabled while the download runs");
        m_state = State::Download;
    }

    // Gathers the distinct bar values seen at the ticks, leaving out the minimum. With a minimum
    // of 0, samples of 0, 10, 10, 40 and 100 give three positions, just enough to pass. The bar is
    // read before the box is looked for, so the tick that finds the box still counts its value.
    void WatchDownload() {
        const QProgressBar* bar = Control<QProgressBar>(IDC_PROGRESS);
        if (bar != nullptr && bar->value() > bar->minimum()) {
            m_positions.insert(bar->value());
        }
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Any visible message box ends the wait, one that reports an error too; the checks below
        // then fail and print its text.
        if (box == nullptr || !box->isVisible()) {
            return;
        }
        Check(m_positions.size() >= 3, "the bar moved through " +
                                           std::to_string(m_positions.size()) +
                                           " positions during the download");
        Check(box->text() == "Success Download!",
              "the box says \"Success Download!\" (it says '" + box->text().toStdString() + "')");
        Check(box->windowTitle().toStdString() == AfxGetAppName() &&
                  box->icon() == QMessageBox::Warning && box->standardButtons() == QMessageBox::Ok,
              "the box has the program's name '" + box->windowTitle().toStdString() +
                  "' as title, the exclamation icon and only OK");
        m_state = State::MessageUp;
    }

    // In Closing the work is done and there is nothing to report.
    void GiveUp() {
        if (m_state == State::Closing || m_state == State::Done) {
            return;
        }
        Check(false, "the run ended in time (stuck in step " +
                         std::to_string(static_cast<int>(m_state)) + ")");
        // Step does nothing in this state, so it cannot get in the way while the boxes are
        // answered below.
        m_state = State::Done;
        // Off the stage: every box answered, then the dialog closed.
        auto* closer = new QTimer(&m_tick);
        // Takes one thing per 100 ms, a box before the dialog, and repeats because closing one may
        // bring up another. The timer is a child of m_tick and is deleted with it.
        QObject::connect(closer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                box->accept();
            } else if (QWidget* dialog = Dialog()) {
                dialog->close();
            }
        });
        closer->start(100);
    }

    DriverOptions m_options;
    QTimer m_tick;
    State m_state = State::WaitDialog;
    // Bar values seen above the minimum; a set, so a bar standing still counts once.
    std::set<int> m_positions;
    // Ticks the present box has been up, shared by Help and MessageUp.
    int m_ticksWithBox = 0;
    int m_failures = 0;
};

// Reads name and value in pairs. "--port" may be repeated and adds a port each time, while for the
// other options the last one counts.
bool ParseOptions(int argc, char** argv, DriverOptions& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--port") {
            options.ports.push_back(value.rfind("/dev/", 0) == 0 ? value.substr(5) : value);
        } else if (name == "--image") {
            options.image = value;
        } else if (name == "--before") {
            options.before = value;
        } else if (name == "--after") {
            options.after = value;
        } else if (name == "--shots") {
            options.shots = QString::fromStdString(value);
        } else if (name == "--timeout") {
            // atoi gives 0 for text that is no number, and the last test refuses that.
            options.timeoutSeconds = std::atoi(value.c_str());
        } else {
            return false;
        }
    }
    // The program's name plus whole pairs make argc odd. With a last name lacking its value argc
    // is even: the loop passes over that name, and this test refuses the line.
    return argc % 2 == 1 && !options.ports.empty() && !options.image.empty() &&
           !options.before.empty() && !options.after.empty() && options.timeoutSeconds > 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before ParseOptions because it takes Qt's own options, such as "-platform", out of
    // argc and argv; left in, they would be refused as unknown.
    QApplication application(argc, argv);
    DriverOptions options;
    if (!ParseOptions(argc, argv, options)) {
        std::cerr << "usage: kelvane-qt-driver --port PTY --image PATH --before V --after V "
                     "[--shots DIR] [--timeout SECONDS]\n";
        // Far above the number of checks in a run, so it cannot be taken for a count of failures.
        return 100;
    }
    QtWindowSystem windowSystem;
    Driver driver(options);
    // Only sets the timers. They begin to fire in the event loop RunKelvane runs, and since that
    // call returns when the dialog has ended, the driver must be started first.
    driver.Start();
    RunKelvane(windowSystem, options.ports);
    return driver.Failures();
}
