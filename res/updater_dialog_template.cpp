/*
 * Describes the updater's window as constant data: kControls gives each child its ID, class, text,
 * place and style, and the template adds the frame, the font and the language.
 */
#include "res/updater_dialog_template.h"

#include "res/resource.h"

namespace {

// Every control's style starts from these two bits; without WS_VISIBLE a child would be created
// hidden.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

// In template order, which is also the tab order.
constexpr ControlTemplate kControls[] = {
    {IDC_FIRMWARE_FILE, ControlKind::PushButton, "Button", "Firmware File", 22, 100, 62, 21,
     kChild | BS_PUSHBUTTON | BS_CENTER | BS_VCENTER | WS_TABSTOP, 0},
    {IDC_FILE_PATH, ControlKind::Edit, "Edit", "", 92, 100, 154, 21,
     kChild | ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 0},
    {IDC_START, ControlKind::PushButton, "Button", "Start", 92, 133, 100, 16,
     kChild | BS_PUSHBUTTON | WS_TABSTOP, 0},
    {IDC_PROGRESS, ControlKind::Progress, "msctls_progress32", "Progress1", 22, 162, 213, 7,
     kChild | WS_BORDER, 0},
    {IDC_FILE_VERSION_LABEL, ControlKind::Static, "Static", "F/W File Version", 53, 60, 62, 24,
     kChild | SS_CENTER | SS_CENTERIMAGE | WS_BORDER, 0},
    {IDC_FILE_VERSION, ControlKind::Static, "Static", "", 138, 60, 64, 24,
     kChild | SS_CENTER | SS_CENTERIMAGE | WS_BORDER | WS_GROUP, 0},
    {IDC_READ_VERSION, ControlKind::PushButton, "Button", "Product Main F/W Version", 22, 24, 62,
     21, kChild | BS_PUSHBUTTON | BS_MULTILINE | BS_CENTER | BS_VCENTER | WS_TABSTOP, 0},
    {IDC_DEVICE_VERSION, ControlKind::Static, "Static", "", 92, 24, 136, 21,
     kChild | SS_CENTER | SS_CENTERIMAGE | WS_BORDER | WS_GROUP, 0},
};

}  // namespace

// Controls have to fit into 265 by 185: the furthest right edge is 92 + 154 = 246 and the lowest
// bottom edge 162 + 7 = 169. The language word is 0x09 | (0x01 << 10) = 0x0409.
const DialogTemplate kUpdaterDialogTemplate{
    IDD_UPDATER_DIALOG,
    "QV-7730 KelvaneV1.02",
    0,
    0,
    265,
    185,
    WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
    WS_EX_APPWINDOW,
    8,
    "MS Sans Serif",
    400,  // normal weight
    false,
    1,  // DEFAULT_CHARSET
    static_cast<WORD>(LANG_ENGLISH | (SUBLANG_ENGLISH_US << 10)),
    kControls,
};
