/*
 * Drives the dialog of another process with window messages and real input, and logs each step as
 * what was wanted against what was seen. FindDialog stores the window that the other steps work
 * on, so it has to run first. Most steps act on a control and then poll the dialog's texts and
 * buttons until they match or time runs out, because the dialog answers on its own thread.
 * WatchProgress collects the bar's positions, which CheckProgressOfSuccess judges afterwards, so
 * the two belong in that order and around the same download. A step can log a failed detail and
 * still return true when the steps after it can go on.
 */
#include "tests/gui/dialog_steps.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "tests/gui/text_join.h"
#include "tests/gui/updater_window.h"
#include "tests/gui/user_input.h"
#include "tests/gui/utf8_text.h"
#include "tests/gui/wait_until.h"
#include "tests/gui/window_lookup.h"

namespace {

constexpr DWORD kFindDialogMs = 30'000;
// Discovery walks the dead ports before the device's; a version query is done well within this.
constexpr DWORD kVersionQueryMs = 30'000;
// Bounds a whole run of WatchProgress, five minutes from its first look, not the time between two
// positions.
constexpr DWORD kDownloadMs = 300'000;
constexpr DWORD kReactionMs = 5'000;
constexpr DWORD kProcessEndMs = 2'000;

// The message text's static in a message box, as Windows numbers it.
constexpr int kMessageTextId = 0xFFFF;
// The file-name field of the open-file dialog: a combo box with an edit in the
// Explorer style, a plain edit in the older one.
constexpr int kFileNameCombo = 0x47C;
constexpr int kFileNameEdit = 0x480;
constexpr int kFileTypeCombo = 0x470;
// The positions the bar takes before the first block, as the download sets them.
constexpr std::array<int, 8> kHandshakePositions = {5, 10, 17, 20, 25, 30, 35, 40};

// `since` is an earlier GetTickCount64 value. That clock advances in steps of some 10 to 16 ms, so
// a short time may be logged as 0 ms.
std::string Milliseconds(ULONGLONG since) {
    return Join(std::to_string(GetTickCount64() - since), " ms");
}

// What one walk over a window's children gathers; `first` stays null exactly when `count` is 0.
struct ChildButtons {
    int count = 0;
    HWND first = nullptr;
};

// Called by EnumChildWindows for each descendant. `context` points at the ChildButtons on
// ButtonsOf's stack, which outlives the walk because EnumChildWindows returns after its last
// callback. A class name longer than the buffer is cut short at 15 characters and so cannot equal
// "Button".
BOOL CALLBACK CountButton(HWND window, LPARAM context) {
    char className[16] = {};
    GetClassNameA(window, className, sizeof className);
    if (lstrcmpiA(className, "Button") == 0 && IsWindowVisible(window)) {
        auto* buttons = reinterpret_cast<ChildButtons*>(context);
        if (buttons->count++ == 0) {
            buttons->first = window;
        }
    }
    // Going on after the first button is what makes the count complete; SeeMessageBox relies on it
    // to tell one button from several.
    return TRUE;
}

// A null `box` makes EnumChildWindows walk the top-level windows instead, so a caller must test
// the box itself before it uses the result.
ChildButtons ButtonsOf(HWND box) {
    ChildButtons buttons;
    EnumChildWindows(box, CountButton, reinterpret_cast<LPARAM>(&buttons));
    return buttons;
}

// Stores the first edit met and ends the walk there; when there is none, the caller's null stays
// as it was.
BOOL CALLBACK FindEdit(HWND window, LPARAM context) {
    char className[16] = {};
    GetClassNameA(window, className, sizeof className);
    if (lstrcmpiA(className, "Edit") != 0) {
        return TRUE;
    }
    *reinterpret_cast<HWND*>(context) = window;
    return FALSE;
}

// Null while the dialog has not created its fields yet, which is why ChooseInFileDialog asks again
// on each look.
HWND FileNameField(HWND fileDialog) {
    const HWND combo = GetDlgItem(fileDialog, kFileNameCombo);
    if (combo == nullptr) {
        return GetDlgItem(fileDialog, kFileNameEdit);
    }
    // The combo box's edit, however deep the combo nests it.
    HWND edit = nullptr;
    EnumChildWindows(combo, FindEdit, reinterpret_cast<LPARAM>(&edit));
    return edit;
}

// Empties an edit as a user does: select everything, then Backspace.
bool ClearEdit(HWND edit) {
    // Both messages are posted, so they reach the edit in this order: 0 to -1 selects the whole
    // text, and the Backspace then deletes the selection as one piece. The other order would
    // remove a single character.
    PostMessageA(edit, EM_SETSEL, 0, -1);
    PostMessageA(edit, WM_CHAR, '\b', 1);
    return WaitUntil([edit] { return WindowText(edit).empty(); }, kReactionMs);
}

// ", not 'wanted'" after what was seen, unless it was what was wanted.
std::string NotWanted(bool ok, const std::string& wanted) {
    return ok ? std::string() : Join(", not ", Quoted(wanted));
}

// {5, 10, 17} becomes "5 10 17"; no positions give an empty text.
std::string ListPositions(const std::vector<int>& positions) {
    std::string text;
    for (const int position : positions) {
        text.append(text.empty() ? "" : " ").append(std::to_string(position));
    }
    return text;
}

// An icon's pixels, colour and mask, as 32-bit rows; empty when it cannot be read.
std::vector<std::uint32_t> IconPixels(HICON icon) {
    // GetIconInfo makes new bitmaps for the caller, who owns them from here on and must delete
    // them.
    ICONINFO info{};
    if (icon == nullptr || !GetIconInfo(icon, &info)) {
        return {};
    }
    std::vector<std::uint32_t> pixels;
    const HDC screen = GetDC(nullptr);
    // A black-and-white icon has no colour bitmap and keeps both its images in the mask, so a null
    // bitmap is skipped rather than taken as a failure.
    for (const HBITMAP bitmap : {info.hbmColor, info.hbmMask}) {
        BITMAP size{};
        if (bitmap == nullptr || GetObject(bitmap, sizeof size, &size) == 0) {
            continue;
        }
        BITMAPINFO format{};
        // Both bitmaps are asked for in one uncompressed 32-bit format whatever their own depth,
        // so that icons can be compared value by value. A positive height gives the rows bottom
        // first, which does not matter as long as both sides of a comparison do the same.
        format.bmiHeader.biSize = sizeof format.bmiHeader;
        format.bmiHeader.biWidth = size.bmWidth;
        format.bmiHeader.biHeight = size.bmHeight;
        format.bmiHeader.biPlanes = 1;
        format.bmiHeader.biBitCount = 32;
        format.bmiHeader.biCompression = BI_RGB;
        // Rows of 32-bit pixels need no padding, so width times height is the exact size: a 32 by
        // 32 bitmap takes 1024 values.
        std::vector<std::uint32_t> rows(static_cast<std::size_t>(size.bmWidth) * size.bmHeight);
        GetDIBits(screen, bitmap, 0, static_cast<UINT>(size.bmHeight), rows.data(), &format,
                  DIB_RGB_COLORS);
        pixels.insert(pixels.end(), rows.begin(), rows.end());
    }
    ReleaseDC(nullptr, screen);
    // Without these two calls every icon read would leak its bitmaps, and SystemIconName reads up
    // to five icons in one call.
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return pixels;
}

// Which of the system's message box icons `icon` shows, by its pixels (a
// handle of another process need not equal this process's own).
std::string SystemIconName(HICON icon) {
    // "unreadable" means that no pixels were had, which includes a null icon; "unknown" means that
    // pixels were read but match none of the four.
    const std::vector<std::uint32_t> shown = IconPixels(icon);
    if (shown.empty()) {
        return "unreadable";
    }
    const std::pair<LPCTSTR, const char*> kinds[] = {{IDI_EXCLAMATION, "exclamation"},
                                                     {IDI_HAND, "error"},
                                                     {IDI_QUESTION, "question"},
                                                     {IDI_ASTERISK, "information"}};
    for (const auto& [id, name] : kinds) {
        // The vectors differ at once when their lengths do, so an icon of another size than
        // LoadIcon's is "unknown". LoadIcon gives the system's shared icons, which must not be
        // destroyed here.
        if (IconPixels(LoadIcon(nullptr, id)) == shown) {
            return name;
        }
    }
    return "unknown";
}

}  // namespace

// Sets m_dialog even when the search fails; it is null then, and the other steps have no window to
// work on.
bool DialogSteps::FindDialog() {
    const ULONGLONG start = GetTickCount64();
    m_dialog = FindTopLevelWindow(kDialogCaption, kFindDialogMs);
    return m_log.Report("find dialog", m_dialog != nullptr,
                        m_dialog != nullptr
                            ? Join(Quoted(kDialogCaption), " shown after ", Milliseconds(start))
                            : Join("no visible window captioned ", Quoted(kDialogCaption), " in ",
                                   Milliseconds(start)));
}

bool DialogSteps::SeeDeviceVersion(const std::string& version, bool pathSet) {
    const ULONGLONG start = GetTickCount64();
    std::string shown;
    // While 1008 is still empty the start-up query runs: the buttons, read
    // just before the text, must all be off then.
    int looksWhileEmpty = 0;
    std::string busyButtons;
    const bool ok = WaitUntil(
        [&] {
            // The order of the reads matters. With the text read first, the query could end
            // between the two reads, and buttons rightly back on would be held against an empty
            // 1008. Read this way, a text that is still empty shows that the query was running
            // when the buttons were looked at.
            const bool allOff = ButtonsAre(m_dialog, false, false, false);
            const std::string states = ButtonStates(m_dialog);
            shown = ControlText(m_dialog, kDeviceVersionText);
            if (shown.empty()) {
                ++looksWhileEmpty;
                // Keeps the first offending state; later looks do not overwrite it.
                if (!allOff && busyButtons.empty()) {
                    busyButtons = states;
                }
            }
            return shown == version;
        },
        kVersionQueryMs, 20);
    // When the version was already there at the first look, nothing was seen of the query, so
    // nothing is reported about its buttons.
    if (looksWhileEmpty > 0) {
        m_log.Report("buttons during the query", busyButtons.empty(),
                     busyButtons.empty()
                         ? Join("all three off in ", std::to_string(looksWhileEmpty),
                                " looks while 1008 was empty")
                         : Join(busyButtons, " while 1008 was empty"));
    }
    if (!m_log.Report("device version", ok,
                      Join("1008 shows ", Quoted(shown), NotWanted(ok, version), " after ",
                           Milliseconds(start)))) {
        return false;
    }
    // Waited for separately because the version's text may show before the buttons come back on.
    // The middle argument stands for "Start", which depends on the path; the other two are on in
    // an idle dialog either way.
    const bool idle =
        WaitUntil([&] { return ButtonsAre(m_dialog, true, pathSet, true); }, kReactionMs);
    return m_log.Report("idle buttons", idle, ButtonStates(m_dialog));
}

// `path` must not be empty, since its last character is split off and typed alone: "C:\a.bin" goes
// in as "C:\a.bi" and then "n". The edit must start out empty, or the typed text would be added to
// what is there.
bool DialogSteps::TypeImagePath(const std::string& path, const std::string& version) {
    const HWND edit = GetDlgItem(m_dialog, kPathEdit);
    const std::string before = WindowText(edit);
    if (!m_log.Report("path edit empty", before.empty(), Join("1001 shows ", Quoted(before)))) {
        return false;
    }
    // All but the last character: the path ends in ".bi", which no rule accepts.
    const bool typed = TypeInto(edit, path.substr(0, path.size() - 1));
    if (!m_log.Report("type path", typed,
                      Join("one WM_CHAR at a time; 1001 shows ", Quoted(WindowText(edit))))) {
        return false;
    }
    const std::string incomplete = ControlText(m_dialog, kImageVersionText);
    // A wrong result here is logged but does not end the step, as the last character can still be
    // typed.
    m_log.Report("incomplete extension",
                 incomplete == kNoVersion && !ControlEnabled(m_dialog, kStartButton),
                 Join("1006 shows ", Quoted(incomplete), ", ", ButtonStates(m_dialog)));
    const bool last = TypeInto(edit, path.substr(path.size() - 1));
    if (!m_log.Report("type last character", last, Join("1001 shows ", Quoted(WindowText(edit))))) {
        return false;
    }
    std::string shown;
    // The version and "Start" have to be right in the same look, so a version shown with the
    // button still off keeps the wait going.
    const bool accepted = WaitUntil(
        [&] {
            shown = ControlText(m_dialog, kImageVersionText);
            return shown == version && ControlEnabled(m_dialog, kStartButton);
        },
        kReactionMs);
    // Compares the text alone, not `accepted`, so that a failure caused by the button is not
    // logged as a wrong version.
    return m_log.Report("image version", accepted,
                        Join("1006 shows ", Quoted(shown), NotWanted(shown == version, version),
                             ", ", ButtonStates(m_dialog)));
}

// Deletes as many characters as it types, so `replacement` must be as long as the ending it
// replaces: "txt" on "C:\a.bin" takes three Backspaces to "C:\a." and gives "C:\a.txt". The count
// is in bytes, which equals the characters for plain ASCII.
bool DialogSteps::RefuseExtension(const std::string& replacement) {
    const HWND edit = GetDlgItem(m_dialog, kPathEdit);
    // Puts the caret behind the last character; the Backspaces would otherwise delete from
    // wherever it stood.
    PressEnd(edit);
    const int count = static_cast<int>(replacement.size());
    const bool edited = PressBackspace(edit, count) && TypeInto(edit, replacement);
    const std::string text = WindowText(edit);
    if (!m_log.Report("edit extension", edited,
                      Join("End, Backspace x", std::to_string(count), ", typed ",
                           Quoted(replacement), "; 1001 shows ", Quoted(text)))) {
        return false;
    }
    std::string shown;
    const bool refused = WaitUntil(
        [&] {
            shown = ControlText(m_dialog, kImageVersionText);
            return shown == kNoVersion && !ControlEnabled(m_dialog, kStartButton);
        },
        kReactionMs);
    m_log.Report("refused extension", refused,
                 Join("1006 shows ", Quoted(shown), ", ", ButtonStates(m_dialog)));
    // The path stays as typed, and a refused extension shows no message.
    Sleep(200);
    // Compared with the text read right after typing; the pause before it gives the dialog time to
    // change the path or to show a box, either of which would then be noticed.
    const std::string after = WindowText(edit);
    m_log.Report("path kept", after == text, Join("1001 shows ", Quoted(after)));
    return SeeNoMessage();
}

bool DialogSteps::ChooseInFileDialog(const std::string& typedName, const std::string& shownPath,
                                     const std::string& version) {
    Click(GetDlgItem(m_dialog, kFirmwareFileButton));
    HWND box = nullptr;
    // Takes a box with any caption, since the caption is logged and not checked.
    WaitUntil(
        [&] {
            box = FindOwnedDialog(m_dialog, nullptr);
            return box != nullptr;
        },
        kReactionMs);
    if (!m_log.Report("file dialog", box != nullptr,
                      box != nullptr
                          ? Join(Quoted(WindowText(box)), " (#32770) owned by the dialog")
                          : "no dialog box owned by the dialog after the click")) {
        return false;
    }
    const ProgressState bar = Progress(m_dialog);
    m_log.Report("bar reset", bar.position == 0, Join("position ", std::to_string(bar.position)));
    std::string fileType;
    // Waits for some text and compares afterwards, so that a wrong file type is reported as soon
    // as it shows instead of after the full time.
    WaitUntil(
        [&] {
            fileType = WindowText(GetDlgItem(box, kFileTypeCombo));
            return !fileType.empty();
        },
        kReactionMs);
    m_log.Report("file type", fileType == "binary file(*.bin)",
                 Join("the type list shows ", Quoted(fileType)));
    // The box shows before it has filled in its fields.
    HWND name = nullptr;
    std::string initial;
    // Looks the field up anew each time, because it may not exist on the first looks, and again
    // waits for any text before judging it.
    WaitUntil(
        [&] {
            name = FileNameField(box);
            initial = WindowText(name);
            return !initial.empty();
        },
        kReactionMs);
    m_log.Report("initial name", initial == "*.bin",
                 Join("the name field shows ", Quoted(initial)));
    // The order of the conditions keeps the typing from starting on a missing field or one that
    // was not emptied, where the new name would run into the old text.
    const bool typed = name != nullptr && ClearEdit(name) && TypeInto(name, typedName);
    if (!m_log.Report("type name", typed,
                      Join("the name field shows ", Quoted(WindowText(name))))) {
        return false;
    }
    Click(GetDlgItem(box, IDOK));
    // The box's window ceasing to exist is the sign that the name was taken; a name it refuses
    // leaves it open.
    const bool closed = WaitUntil([box] { return !IsWindow(box); }, kReactionMs);
    if (!m_log.Report("press Open", closed,
                      closed ? "the file dialog closed" : "the file dialog is still open")) {
        return false;
    }
    std::string path;
    std::string shown;
    // The path, the version and "Start" are set by the dialog after the box has closed, so all
    // three are polled together until one look finds them right.
    const bool chosen = WaitUntil(
        [&] {
            path = ControlText(m_dialog, kPathEdit);
            shown = ControlText(m_dialog, kImageVersionText);
            return path == shownPath && shown == version && ControlEnabled(m_dialog, kStartButton);
        },
        kReactionMs);
    m_log.Report("chosen file", chosen,
                 Join("1001 shows ", Quoted(path), NotWanted(path == shownPath, shownPath),
                      ", 1006 ", Quoted(shown), ", ", ButtonStates(m_dialog)));
    return SeeNoMessage();
}

bool DialogSteps::ClickStart(ClickBy by) {
    if (!ClickIntoJob(kStartButton, "click Start", by)) {
        return false;
    }
    // Read once the buttons are off, so it describes the dialog during the job. The edit is
    // expected to stay enabled, but a disabled one does not stop the steps that follow.
    const bool editable = ControlEnabled(m_dialog, kPathEdit);
    m_log.Report("path edit during the job", editable, editable ? "enabled" : "disabled");
    return true;
}

bool DialogSteps::ClickVersionWithMouse() {
    return ClickIntoJob(kVersionButton, "click Product Main F/W Version", ClickBy::kMouse);
}

// `step` names the click in the log when the mouse is used; a click by message has no outcome of
// its own to report and is judged by the buttons alone.
bool DialogSteps::ClickIntoJob(int id, const char* step, ClickBy by) {
    const HWND button = GetDlgItem(m_dialog, id);
    if (by == ClickBy::kMouse) {
        if (!m_log.Report(step, MouseClick(button),
                          "the mouse's left button at the middle of the button (SendInput)")) {
            return false;
        }
    } else {
        Click(button);
    }
    // The buttons are off just while the job runs, so this state has to be caught in passing. Once
    // seen it counts, even if a short job has ended by the time ButtonStates is read for the log.
    const bool busy =
        WaitUntil([&] { return ButtonsAre(m_dialog, false, false, false); }, kReactionMs, 1);
    return m_log.Report("busy buttons", busy, ButtonStates(m_dialog));
}

bool DialogSteps::SeeFocusOnEnabledControl() {
    const HWND focus = KeyboardFocusOf(m_dialog);
    // The parent must be the dialog itself, so focus on the dialog's own window, on a box it owns
    // or on nothing at all fails. A control that has the focus but is disabled fails too and is
    // logged as such.
    const bool onControl = focus != nullptr && GetParent(focus) == m_dialog;
    const bool ok = onControl && IsWindowEnabled(focus);
    std::string saw = "no window of the dialog's thread has it";
    if (onControl) {
        saw = Join("control ", std::to_string(GetDlgCtrlID(focus)),
                   IsWindowEnabled(focus) ? " (enabled)" : " (disabled)");
    } else if (focus != nullptr) {
        saw = Join("window ", Quoted(WindowText(focus)), ", not a control of the dialog");
    }
    return m_log.Report("keyboard focus", ok, Join(saw, "; ", ButtonStates(m_dialog)));
}

// Samples the bar, so positions that come and go between two looks are missed. `blocks` serves the
// log message on a timeout and does not affect when the watch ends.
bool DialogSteps::WatchProgress(int blocks, int stopAt) {
    m_positions.clear();
    // No position is -1, so the first look is noted even when the bar stands at 0.
    int last = -1;
    const auto note = [&](const ProgressState& state) {
        if (state.position != last) {
            last = state.position;
            // Taken along with a new position: a range that changes while the bar stands still is
            // noted at the next move.
            m_high = state.high;
            m_positions.push_back(last);
            m_log.Report("progress", true,
                         Join(std::to_string(last), " of 0..", std::to_string(state.high)));
        }
    };
    const ULONGLONG start = GetTickCount64();
    while (GetTickCount64() - start < kDownloadMs) {
        note(Progress(m_dialog));
        // At or past, not equal, because a look can skip the exact position: with `stopAt` 50 and
        // looks at 49 and 51, the watch ends at 51.
        if (stopAt >= 0 && last >= stopAt) {
            return true;
        }
        // The bar may have moved between the look above and the box showing. Without the second
        // look the last position could be lost, and "progress full" would fail on a good download.
        if (FindMessageBox() != nullptr) {
            note(Progress(m_dialog));  // the job sets the bar before it shows the box
            return true;
        }
        Sleep(1);
    }
    return m_log.Report(
        "download end", false,
        Join("no message box after ", Milliseconds(start), " (", std::to_string(blocks),
             " blocks); the bar at ", std::to_string(last)));
}

// The range is the 40 positions of the handshake and one for each block: 1000 blocks give 0..1040,
// and the bar must stand at 1040 when the box shows.
void DialogSteps::CheckProgressOfSuccess(int blocks) {
    m_log.Report("progress range", m_high == blocks + 40,
                 Join("0..", std::to_string(m_high), " for ", std::to_string(blocks), " blocks"));
    // Leading zeros are the bar as it stood before the job set its range.
    std::vector<int> seen = m_positions;
    // If the bar never left 0, this empties the list, and the check for an empty list below fails
    // the step.
    seen.erase(seen.begin(), std::find_if(seen.begin(), seen.end(), [](int p) { return p != 0; }));
    const bool rising = std::is_sorted(seen.begin(), seen.end()) &&
                        std::adjacent_find(seen.begin(), seen.end()) == seen.end();
    // Up to 40 a position must be one of the handshake's; above it any is accepted. Missed
    // positions are no fault: 5 17 40 43 passes, while 5 12 40 fails on the 12.
    const bool handshake = std::all_of(seen.begin(), seen.end(), [](int p) {
        return p > 40 || std::find(kHandshakePositions.begin(), kHandshakePositions.end(), p) !=
                             kHandshakePositions.end();
    });
    m_log.Report("progress order", !seen.empty() && rising && handshake,
                 Join(std::to_string(seen.size()), " positions: ", ListPositions(seen)));
    // The last position noted, or -1 when nothing was. It is the one at the message box if the
    // watch ended there and not at `stopAt`.
    const int end = m_positions.empty() ? -1 : m_positions.back();
    m_log.Report("progress full", end == blocks + 40,
                 Join("at ", std::to_string(end), " when the message box showed"));
}

// Without a box the step ends at once. With one, text, button and icon are each logged, and the
// result is whether the dialog is disabled behind it.
bool DialogSteps::SeeMessageBox(const std::string& text) {
    HWND box = nullptr;
    WaitUntil(
        [&] {
            box = FindMessageBox();
            return box != nullptr;
        },
        kReactionMs);
    if (!m_log.Report(
            "message box", box != nullptr,
            box != nullptr
                ? Join(Quoted(kMessageBoxTitle), " (#32770) owned by the dialog")
                : Join("no box titled ", Quoted(kMessageBoxTitle), " owned by the dialog"))) {
        return false;
    }
    const std::string shown = ControlText(box, kMessageTextId);
    m_log.Report("message text", shown == text,
                 Join("static 0xFFFF shows ", Quoted(shown), NotWanted(shown == text, text)));
    const ChildButtons buttons = ButtonsOf(box);
    const std::string label = buttons.first != nullptr ? WindowText(buttons.first) : "";
    m_log.Report("message button", buttons.count == 1 && label == "OK",
                 Join(std::to_string(buttons.count), " button(s), the first ", Quoted(label)));
    HICON icon = nullptr;
    // Walks the box's statics one after another, as the message text and the icon are both of this
    // class and their order is not relied on.
    for (HWND child = FindWindowExA(box, nullptr, "Static", nullptr); child != nullptr;
         child = FindWindowExA(box, child, "Static", nullptr)) {
        // The type is a number in the style's low bits, not a set of flags: SS_ICON is 3, the bits
        // of SS_CENTER and SS_RIGHT together, so the whole field has to be compared.
        if ((GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
            icon = reinterpret_cast<HICON>(SendMessageA(child, STM_GETICON, 0, 0));
        }
    }
    // Wine cannot read another process's icon; Windows shares the system's.
    const std::string kind = SystemIconName(icon);
    // An icon that cannot be read passes, with a log line saying so; a missing one or one read as
    // another kind fails.
    m_log.Report("message icon", icon != nullptr && (kind == "exclamation" || kind == "unreadable"),
                 icon == nullptr        ? "no icon"
                 : kind == "unreadable" ? "an icon, whose pixels this process cannot read"
                                        : Join("the system's ", kind, " icon"));
    const bool modal = !IsWindowEnabled(m_dialog);
    return m_log.Report("dialog modal", modal,
                        modal ? "the dialog is disabled while the box shows"
                              : "the dialog takes input while the box shows");
}

bool DialogSteps::PressMessageBoxOk() {
    const HWND box = FindMessageBox();
    const ChildButtons buttons = ButtonsOf(box);
    if (!m_log.Report("find OK", box != nullptr && buttons.first != nullptr,
                      box != nullptr ? Join("the box's button ", Quoted(WindowText(buttons.first)))
                                     : "no message box")) {
        return false;
    }
    Click(buttons.first);
    // Waiting until the window is gone keeps a later step from finding this box and taking it for
    // a new one.
    const bool gone = WaitUntil([box] { return !IsWindow(box); }, kReactionMs);
    return m_log.Report("press OK", gone, gone ? "the box closed" : "the box is still shown");
}

bool DialogSteps::CloseAndSeeProcessEnd(CloseBy by) {
    // Opened before the close, because afterwards there may be no window to find the process by.
    // The handle also keeps the exit code readable once the process has ended.
    const UniqueHandle process = OpenProcessOfWindow(m_dialog);
    if (!m_log.Report("open process", process != nullptr,
                      process != nullptr
                          ? "the dialog's process, to wait for its end"
                          : Join("OpenProcess failed, error ", std::to_string(GetLastError())))) {
        return false;
    }
    const ProgressState bar = Progress(m_dialog);
    const char* how = "close box (SC_CLOSE)";
    switch (by) {
        case CloseBy::kCloseBox:
            // Posted rather than sent, so this call returns at once and the watch below runs while
            // the dialog closes.
            PostMessageA(m_dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
            break;
        case CloseBy::kEscapeToEdit: {
            // To the path edit, which has the focus after typing; the dialog's
            // message loop turns Esc into IDCANCEL.
            const HWND edit = GetDlgItem(m_dialog, kPathEdit);
            // The last argument carries the key's details: a repeat count of 1 here, and for the
            // release below also the two top bits, which say that the key was down and is going
            // up.
            PostMessageA(edit, WM_KEYDOWN, VK_ESCAPE, 1);
            PostMessageA(edit, WM_KEYUP, VK_ESCAPE, 0xC0000001);
            how = "Esc posted to the path edit";
            break;
        }
        case CloseBy::kEscapeKey:
            // The key goes even without the focus: what it does then is
            // what the user meets.
            SeeFocusOnEnabledControl();
            if (!m_log.Report("press Esc", PressKey(VK_ESCAPE), "the Esc key (SendInput)")) {
                return false;
            }
            how = "Esc key";
            break;
    }
    // The time starts after the input went out, so opening the process and checking the focus do
    // not count against the two seconds.
    const ULONGLONG sent = GetTickCount64();
    m_log.Report("close", true,
                 Join(how, " at position ", std::to_string(bar.position), " of 0..",
                      std::to_string(bar.high), ", ", ButtonStates(m_dialog)));
    bool boxShown = false;
    DWORD waited = WAIT_TIMEOUT;
    // Short waits on the process alternate with looks for a box, so that a box which shows and
    // vanishes before the end is still seen; once seen, it stays noted.
    while (waited == WAIT_TIMEOUT && GetTickCount64() - sent <= kProcessEndMs) {
        waited = WaitForSingleObject(process.get(), 5);
        boxShown =
            boxShown || (IsWindow(m_dialog) && FindOwnedDialog(m_dialog, nullptr) != nullptr);
    }
    DWORD exitCode = 0;
    // For a process that still runs this gives 259 (STILL_ACTIVE) and not a real exit code, so the
    // code is logged only after the end was seen.
    GetExitCodeProcess(process.get(), &exitCode);
    m_log.Report("process end", waited == WAIT_OBJECT_0,
                 waited == WAIT_OBJECT_0
                     ? Join("ended ", Milliseconds(sent), " after the close, exit code ",
                            std::to_string(exitCode))
                     : Join("still running ", Milliseconds(sent), " after the close"));
    return m_log.Report("no message after the close", !boxShown,
                        boxShown ? "a box owned by the dialog showed" : "none showed");
}

void DialogSteps::ReportGeometry() {
    const auto report = [this](const char* name, HWND window) {
        // Stays all zeros when there is no window or it cannot be measured, and the failed line
        // then shows "0 0 0 0". Width and height are differences of edges: left 100 and right 420
        // make 320.
        RECT frame{};
        const bool found = window != nullptr && GetWindowRect(window, &frame);
        m_log.Report("geometry", found,
                     Join(name, " ", std::to_string(frame.left), " ", std::to_string(frame.top),
                          " ", std::to_string(frame.right - frame.left), " ",
                          std::to_string(frame.bottom - frame.top)));
    };
    report("dialog", m_dialog);
    if (const HWND box = FindMessageBox()) {
        report("message", box);
    }
}

// Looks once and does not wait, so a caller that expects a late box has to let time pass first, as
// RefuseExtension does.
bool DialogSteps::SeeNoMessage() {
    const HWND box = FindOwnedDialog(m_dialog, nullptr);
    return m_log.Report("no message", box == nullptr,
                        box == nullptr
                            ? "no box owned by the dialog"
                            : Join("a box shows ", Quoted(ControlText(box, kMessageTextId))));
}

// Looks afresh on each call and keeps no handle, so the result is null again once the box has
// closed.
HWND DialogSteps::FindMessageBox() const {
    return FindOwnedDialog(m_dialog, kMessageBoxTitle);
}

int ImageBlockCountOf(const std::string& path) {
    const HANDLE opened = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    // CreateFileW reports failure as INVALID_HANDLE_VALUE and not as null; turning it into null
    // lets the one test below cover it and keeps it from being held as a handle.
    const UniqueHandle file(opened == INVALID_HANDLE_VALUE ? nullptr : opened);
    LARGE_INTEGER size{};
    if (file == nullptr || !GetFileSizeEx(file.get(), &size)) {
        return -1;
    }
    // Divides by 256 and rounds down: 1000 bytes give 3 blocks, the last 232 bytes not counted,
    // and a file under 256 bytes gives 0.
    return static_cast<int>(size.QuadPart >> 8);
}
