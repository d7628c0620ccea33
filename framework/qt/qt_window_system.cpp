#include "framework/qt/qt_window_system.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QStyle>
#include <QStyleFactory>
#include <algorithm>
#include <cstdint>
#include <utility>

#include "framework/afx_runtime.h"
#include "framework/dialog.h"
#include "framework/qt/dialog_units.h"
#include "framework/qt/dialog_window.h"
#include "framework/qt/screen_fitted_message_box.h"
#include "framework/worker_threads.h"

namespace {

// The icon types of a message box (MB_ICONMASK).
constexpr UINT kIconHand = 0x10;
constexpr UINT kIconQuestion = 0x20;
constexpr UINT kIconExclamation = 0x30;
constexpr UINT kIconAsterisk = 0x40;

constexpr int kIconSize = 32;

QString FromUtf8(const std::string& text) {
    return QString::fromStdString(text);
}

QMessageBox::Icon BoxIcon(UINT type) {
    switch (type & MB_ICONMASK) {
        case kIconHand:
            return QMessageBox::Critical;
        case kIconQuestion:
            return QMessageBox::Question;
        case kIconAsterisk:
            return QMessageBox::Information;
        case kIconExclamation:
        default:
            return QMessageBox::Warning;
    }
}

// A multi-line button's caption broken between words where a line would
// leave the button, as the system breaks it.
QString WrappedCaption(const QString& text, const QFontMetrics& metrics, int width) {
    QString wrapped;
    QString line;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString candidate = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
        if (!line.isEmpty() && metrics.horizontalAdvance(candidate) > width) {
            wrapped += line + QLatin1Char('\n');
            line = word;
        } else {
            line = candidate;
        }
    }
    return wrapped + line;
}

// "text|pattern|" pairs as Qt's name filters: "binary file(*.bin)" stays as
// it is shown, since it names its pattern in parentheses already.
QStringList NameFilters(const std::string& filter) {
    QStringList filters;
    const QStringList parts = FromUtf8(filter).split(QLatin1Char('|'));
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& text = parts[i];
        const QString& pattern = parts[i + 1];
        const QString named = QLatin1Char('(') + pattern + QLatin1Char(')');
        filters << (text.endsWith(named) ? text : text + QLatin1Char(' ') + named);
    }
    return filters;
}

}  // namespace

QtWindowSystem::QtWindowSystem() = default;

QtWindowSystem::~QtWindowSystem() = default;

QIcon QtWindowSystem::AppIcon() {
    // Every image of the .ico: the small one for the caption, the large one
    // for the task switcher.
    return QIcon(QStringLiteral(":/kelvane/kelvane.ico"));
}

QWidget* QtWindowSystem::DialogWidget() const {
    return m_window.get();
}

INT_PTR QtWindowSystem::RunModal(CDialog& dialog, const DialogTemplate& dialogTemplate) {
    m_uiThread = std::this_thread::get_id();
    m_dialog = &dialog;
    m_endRequested = false;
    m_finished = false;
    m_nestedLoops = 0;
    m_jobsEndedHeld = false;
    m_result = IDCANCEL;
    m_failure.clear();
    BuildWindow(dialogTemplate);
    try {
        dialog.HandleInitDialog();
    } catch (const std::exception& error) {
        Fail(error.what());
    } catch (...) {
        Fail("an error of unknown kind");
    }
    if (!m_endRequested) {
        m_window->show();
        // The first control that takes the focus and is enabled gets it; an
        // edit then has its text selected, as the dialog manager does.
        for (const ControlTemplate& control : dialogTemplate.controls) {
            QWidget* widget = m_controls[control.id].widget;
            if ((control.style & WS_TABSTOP) != 0 && widget->isEnabled()) {
                widget->setFocus(Qt::TabFocusReason);
                break;
            }
        }
    }
    if (!m_finished) {
        QEventLoop loop;
        m_loop = &loop;
        loop.exec();
        m_loop = nullptr;
    }
    m_controls.clear();
    m_window.reset();
    m_dialog = nullptr;
    if (!m_failure.empty()) {
        const std::string text = AfxGetAppName() +
                                 " closed after an unexpected error: " + m_failure +
                                 "\n\nStart it again. If a download was running, run the "
                                 "download again before you switch the device off.";
        QMessageBox::critical(nullptr, FromUtf8(AfxGetAppName()), FromUtf8(text));
        return -1;
    }
    return m_result;
}

void QtWindowSystem::BuildWindow(const DialogTemplate& dialogTemplate) {
    m_controls.clear();
    m_window = std::make_unique<DialogWindow>([this](WORD command) {
        Dispatch(WM_COMMAND, MAKEWPARAM(command, command == ID_HELP ? 0 : BN_CLICKED), 0);
    });
    m_window->setObjectName(QString::fromLatin1(kDialogObjectName));
    m_window->setWindowTitle(QString::fromLatin1(dialogTemplate.caption));

    QFont font(QString::fromLatin1(dialogTemplate.typeface));
    font.setPointSize(dialogTemplate.pointSize);
    font.setWeight(dialogTemplate.weight >= 700 ? QFont::Bold : QFont::Normal);
    font.setItalic(dialogTemplate.italic);
    m_window->setFont(font);
    const DialogBaseUnits base = BaseUnitsOf(font);
    const QRect client = DialogUnitsToPixels(base, 0, 0, dialogTemplate.cx, dialogTemplate.cy);
    m_window->setFixedSize(client.size());
    for (const ControlTemplate& control : dialogTemplate.controls) {
        AddControl(control, font, base.x, base.y);
    }
    // A template at 0,0 is centred on the screen, in the area panels leave free.
    if (dialogTemplate.x == 0 && dialogTemplate.y == 0) {
        if (const QScreen* screen = QGuiApplication::primaryScreen(); screen != nullptr) {
            const QRect work = screen->availableGeometry();
            m_window->move(std::max(work.left(), work.center().x() - client.width() / 2),
                           std::max(work.top(), work.center().y() - client.height() / 2));
        }
    }
}

void QtWindowSystem::AddControl(const ControlTemplate& control, const QFont& font, int baseX,
                                int baseY) {
    Control& state = m_controls[control.id];
    state.kind = control.kind;
    state.text = control.text;
    QWidget* widget = nullptr;
    switch (control.kind) {
        case ControlKind::PushButton: {
            auto* button = new QPushButton(m_window.get());
            state.multiline = (control.style & BS_MULTILINE) != 0;
            QObject::connect(button, &QPushButton::clicked, this,
                             [this, id = control.id] { Notify(id, BN_CLICKED); });
            widget = button;
            break;
        }
        case ControlKind::Edit: {
            auto* edit = new QLineEdit(m_window.get());
            edit->setFrame((control.style & WS_BORDER) != 0);
            // Typed, pasted, cut or deleted: the system's edit notifies each change.
            QObject::connect(edit, &QLineEdit::textEdited, this,
                             [this, id = control.id] { Notify(id, EN_CHANGE); });
            widget = edit;
            break;
        }
        case ControlKind::Static: {
            auto* label = new QLabel(m_window.get());
            label->setAlignment(
                Qt::AlignHCenter |
                ((control.style & SS_CENTERIMAGE) != 0 ? Qt::AlignVCenter : Qt::AlignTop));
            if ((control.style & WS_BORDER) != 0) {
                // A dialog's bordered static has the thin sunken edge.
                label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
                label->setLineWidth(1);
            }
            widget = label;
            break;
        }
        case ControlKind::Progress: {
            auto* bar = new QProgressBar(m_window.get());
            bar->setTextVisible(false);
            bar->setRange(state.lower, state.upper);
            bar->setValue(state.pos);
            // Qt's classic Windows look: a sunken frame around a plain fill.
            if (QStyle* classic = QStyleFactory::create(QStringLiteral("Windows"))) {
                classic->setParent(bar);
                bar->setStyle(classic);
            }
            state.text.clear();  // the bar's caption is never shown
            widget = bar;
            break;
        }
    }
    widget->setObjectName(QStringLiteral("control-%1").arg(control.id));
    widget->setFont(font);
    widget->setGeometry(
        DialogUnitsToPixels({baseX, baseY}, control.x, control.y, control.cx, control.cy));
    widget->setEnabled((control.style & WS_DISABLED) == 0);
    widget->setVisible((control.style & WS_VISIBLE) != 0);
    if ((control.style & WS_TABSTOP) == 0) {
        widget->setFocusPolicy(Qt::NoFocus);
    }
    state.widget = widget;
    ShowText(state);
}

void QtWindowSystem::ShowText(Control& control) {
    const QString text = FromUtf8(control.text);
    if (auto* button = qobject_cast<QPushButton*>(control.widget)) {
        if (control.multiline) {
            const int margin =
                2 * button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
            button->setText(
                WrappedCaption(text, QFontMetrics(button->font()), button->width() - margin));
        } else {
            button->setText(text);
        }
    } else if (auto* edit = qobject_cast<QLineEdit*>(control.widget)) {
        edit->setText(text);
    } else if (auto* label = qobject_cast<QLabel*>(control.widget)) {
        label->setText(text);
    }
}

void QtWindowSystem::EndModal(int result) {
    m_endRequested = true;
    m_result = result;
    if (m_window) {
        m_window->hide();
    }
    // With a worker still running, the window stays (hidden) and serves its
    // calls; the last worker's end ends the loop (HandleWorkerEnded).
    FinishIfIdle();
}

void QtWindowSystem::FinishIfIdle() {
    if (m_endRequested && AfxRunningWorkers() == 0) {
        m_finished = true;
        if (m_loop != nullptr) {
            m_loop->quit();
        }
    }
}

void QtWindowSystem::WorkerEnded() {
    QMetaObject::invokeMethod(this, "HandleWorkerEnded", Qt::QueuedConnection);
}

void QtWindowSystem::HandleWorkerEnded() {
    if (m_dialog == nullptr) {
        return;  // the notice of a worker of a dialog that has gone
    }
    AfxReapWorkers();
    if (AfxRunningWorkers() > 0) {
        return;
    }
    if (m_endRequested) {
        FinishIfIdle();
    } else if (m_nestedLoops > 0) {
        // What the dialog does at the jobs' end waits until the box has gone.
        m_jobsEndedHeld = true;
    } else {
        Dispatch(WM_KV_JOBS_ENDED, 0, 0);
    }
}

void QtWindowSystem::EnterNestedLoop() {
    ++m_nestedLoops;
}

void QtWindowSystem::LeaveNestedLoop() {
    if (--m_nestedLoops == 0 && m_jobsEndedHeld) {
        m_jobsEndedHeld = false;
        // Handled by the dialog's own loop once the code that ran the box has returned.
        QMetaObject::invokeMethod(this, "HandleWorkerEnded", Qt::QueuedConnection);
    }
}

bool QtWindowSystem::EnableControl(UINT id, bool enable) {
    Control* control = Find(id);
    if (control == nullptr) {
        return false;
    }
    const bool wasDisabled = !control->widget->isEnabled();
    control->widget->setEnabled(enable);
    return wasDisabled;
}

bool QtWindowSystem::IsControlEnabled(UINT id) {
    const Control* control = Find(id);
    return control != nullptr && control->widget->isEnabled();
}

void QtWindowSystem::SetControlText(UINT id, const std::string& text) {
    Control* control = Find(id);
    if (control == nullptr) {
        return;
    }
    control->text = text;
    ShowText(*control);
    if (control->kind == ControlKind::Edit) {
        Notify(id, EN_CHANGE);  // as the system's edit does on every change of its text
    }
}

std::string QtWindowSystem::GetControlText(UINT id) {
    Control* control = Find(id);
    if (control == nullptr) {
        return {};
    }
    if (auto* edit = qobject_cast<QLineEdit*>(control->widget)) {
        return edit->text().toStdString();  // what the user typed
    }
    return control->text;
}

LRESULT QtWindowSystem::SendControlMessage(UINT id, UINT message, WPARAM wParam, LPARAM lParam) {
    Control* control = Find(id);
    auto* bar = control != nullptr ? qobject_cast<QProgressBar*>(control->widget) : nullptr;
    if (bar == nullptr) {
        return 0;
    }
    if (message == PBM_SETRANGE32) {
        // As the system's bar answers: the earlier range in two 16-bit halves.
        const LRESULT previous =
            MAKELPARAM(static_cast<WORD>(control->lower), static_cast<WORD>(control->upper));
        control->lower = static_cast<int>(wParam);
        control->upper = static_cast<int>(lParam);
        control->pos =
            std::clamp(control->pos, control->lower, std::max(control->lower, control->upper));
        // An empty range draws an empty bar here, not Qt's busy indicator.
        bar->setRange(control->lower, std::max(control->upper, control->lower + 1));
        bar->setValue(control->pos);
        return previous;
    }
    if (message == PBM_SETPOS) {
        const int previous = control->pos;
        control->pos = std::clamp(static_cast<int>(wParam), control->lower,
                                  std::max(control->lower, control->upper));
        bar->setValue(control->pos);
        return previous;
    }
    return 0;
}

LRESULT QtWindowSystem::DefaultDialogMessage(UINT message, WPARAM, LPARAM) {
    if (message == WM_SETICON && m_window) {
        m_window->setWindowIcon(AppIcon());
        return 0;
    }
    return message == WM_ICONERASEBKGND ? 1 : 0;
}

HICON QtWindowSystem::LoadAppIcon(UINT id) {
    // A handle that stands for the resource; the window takes the icon itself.
    return reinterpret_cast<HICON>(static_cast<std::uintptr_t>(0x1000 + id));
}

bool QtWindowSystem::IsIconic() {
    return m_window && m_window->isMinimized();
}

RECT QtWindowSystem::ClientRect() {
    if (!m_window) {
        return {};
    }
    return {0, 0, m_window->width(), m_window->height()};
}

int QtWindowSystem::SystemMetric(int index) {
    return index == SM_CXICON || index == SM_CYICON ? kIconSize : 0;
}

// The desktop draws a minimized window's icon itself: nothing is painted here.
HDC QtWindowSystem::BeginPaint() {
    return nullptr;
}

void QtWindowSystem::DrawIcon(HDC, int, int, HICON) {}

void QtWindowSystem::EndPaint(HDC) {}

int QtWindowSystem::ShowMessageBox(const std::string& text, const std::string& title, UINT type) {
    ScreenFittedMessageBox box(BoxIcon(type), FromUtf8(title), FromUtf8(text), QMessageBox::Ok,
                               m_window.get());
    box.setObjectName(QString::fromLatin1(kMessageBoxObjectName));
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::WindowModal);
    // A plain OK, as the system's box has, whatever icons the style gives buttons.
    box.button(QMessageBox::Ok)->setIcon(QIcon());
    EnterNestedLoop();
    box.exec();
    LeaveNestedLoop();
    return IDOK;
}

bool QtWindowSystem::ShowOpenFileDialog(const FileDialogRequest& request, std::string& path) {
    QFileDialog dialog(m_window.get(),
                       request.open ? QStringLiteral("Open") : QStringLiteral("Save As"));
    dialog.setObjectName(QString::fromLatin1(kFileDialogObjectName));
    // Qt's own dialog, the same on every desktop (and under test).
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(request.open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    // Without "file must exist" the system's dialog returns any name typed.
    dialog.setFileMode(QFileDialog::AnyFile);
    const QStringList filters = NameFilters(request.filter);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
    }
    // A name typed without an extension gets the default one.
    dialog.setDefaultSuffix(FromUtf8(request.defaultExtension));
    if (!request.fileName.empty()) {
        dialog.selectFile(FromUtf8(request.fileName));
    }
    EnterNestedLoop();
    const bool chosen = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    LeaveNestedLoop();
    if (!chosen) {
        return false;
    }
    path = dialog.selectedFiles().constFirst().toStdString();
    return true;
}

bool QtWindowSystem::OnUiThread() {
    const std::thread::id uiThread = m_uiThread;
    return uiThread == std::thread::id() || uiThread == std::this_thread::get_id();
}

void QtWindowSystem::SendToUi(const std::function<void()>& call) {
    PendingCall pending{&call, nullptr};
    {
        std::lock_guard<std::mutex> lock(m_callsMutex);
        m_calls.push_back(&pending);
    }
    QMetaObject::invokeMethod(this, "RunQueuedCalls", Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(m_callsMutex);
    m_callDone.wait(lock, [&] { return pending.done; });
    if (pending.error) {
        std::rethrow_exception(pending.error);
    }
}

void QtWindowSystem::RunQueuedCalls() {
    for (;;) {
        PendingCall* pending = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_callsMutex);
            if (m_calls.empty()) {
                return;
            }
            pending = m_calls.front();
            m_calls.pop_front();
        }
        // What the call throws goes back to the worker, as if the call had run there.
        try {
            (*pending->call)();
        } catch (...) {
            pending->error = std::current_exception();
        }
        {
            // The worker may return as soon as it sees `done`: `pending` is
            // not touched after this.
            std::lock_guard<std::mutex> lock(m_callsMutex);
            pending->done = true;
        }
        m_callDone.notify_all();
    }
}

void QtWindowSystem::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_dialog == nullptr || m_dialog->IsEnding()) {
        return;  // over for the user
    }
    try {
        m_dialog->HandleMessage(message, wParam, lParam);
    } catch (const std::exception& error) {
        Fail(error.what());
    } catch (...) {
        Fail("an error of unknown kind");
    }
}

void QtWindowSystem::Notify(UINT id, WORD code) {
    const Control* control = Find(id);
    // A control's notification names the control in lParam.
    Dispatch(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), code),
             control != nullptr ? reinterpret_cast<LPARAM>(control->widget) : 0);
}

void QtWindowSystem::Fail(const char* what) noexcept {
    try {
        if (m_failure.empty()) {
            m_failure = what;
        }
        m_dialog->EndDialog(-1);
    } catch (...) {
        // Nothing more can be done here: the event handler must return.
    }
}

QtWindowSystem::Control* QtWindowSystem::Find(UINT id) {
    const auto found = m_controls.find(id);
    return found == m_controls.end() ? nullptr : &found->second;
}
