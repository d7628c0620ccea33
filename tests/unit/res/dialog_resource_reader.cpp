/*
 * Turns the raw bytes of a dialog resource into a DialogResource by walking them once from front
 * to back. ReadDialogResource fixes the order of the fields, and a Cursor holds the one shared
 * state, the current offset. Each read first checks that the field still fits and then advances
 * the offset, so data that ends early raises an exception. Fields have no tags or stored
 * positions, so a field read out of order or with the wrong width shifts everything after it.
 */
#include "tests/unit/res/dialog_resource_reader.h"

#include <cstring>
#include <stdexcept>

namespace {

std::string Ordinal(WORD ordinal) {
    return std::string("#").append(std::to_string(ordinal));
}

class Cursor {
  public:
    Cursor(const BYTE* data, std::size_t size) : m_data(data), m_size(size) {}

    // Copies the bytes with memcpy because a field may lie at an address that T's alignment would
    // not allow. T must be trivially copyable, and its size is the width consumed from the data.
    template <class T>
    T Take() {
        Need(sizeof(T));
        T value;
        std::memcpy(&value, m_data + m_offset, sizeof(T));
        m_offset += sizeof(T);
        return value;
    }

    // A NUL-terminated UTF-16 string, in the ANSI code page.
    std::string TakeString() {
        std::wstring wide;
        for (WORD unit = Take<WORD>(); unit != 0; unit = Take<WORD>()) {
            wide.push_back(static_cast<wchar_t>(unit));
        }
        // WideCharToMultiByte rejects a length of 0, so an empty string returns before the
        // conversion.
        if (wide.empty()) {
            return {};
        }
        // The first call only measures the bytes needed, the second fills them. Passing the exact
        // length instead of -1 keeps the terminator out of the result.
        const int length = WideCharToMultiByte(
            CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
        std::string text(static_cast<std::size_t>(length), '\0');
        WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                            length, nullptr, nullptr);
        return text;
    }

    // Nothing (0x0000), an ordinal (0xFFFF and a WORD), or a string.
    std::string TakeNameOrOrdinal(bool isClass) {
        const WORD first = Take<WORD>();
        if (first == 0) {
            return {};
        }
        if (first == 0xFFFF) {
            const WORD ordinal = Take<WORD>();
            return isClass ? ClassName(ordinal) : Ordinal(ordinal);
        }
        // The WORD was already the first character of the string, so the offset goes back for
        // TakeString to read it again.
        m_offset -= sizeof(WORD);
        return TakeString();
    }

    // Rounds up to a multiple of 4, counted from the start of the data: 26 becomes 29 & ~3 = 28,
    // and 28 stays 28. The result may pass the end, which the next Take reports.
    void AlignToDword() { m_offset = (m_offset + 3) & ~std::size_t{3}; }

  private:
    // The atoms by which a template names the system's predefined classes.
    static std::string ClassName(WORD atom) {
        switch (atom) {
            case 0x0080:
                return "Button";
            case 0x0081:
                return "Edit";
            case 0x0082:
                return "Static";
            case 0x0083:
                return "ListBox";
            case 0x0084:
                return "ScrollBar";
            case 0x0085:
                return "ComboBox";
            default:
                return Ordinal(atom);
        }
    }

    void Need(std::size_t bytes) const {
        if (m_offset + bytes > m_size) {
            throw std::runtime_error(std::string("the dialog resource ends at byte ")
                                         .append(std::to_string(m_size))
                                         .append(", inside a field at byte ")
                                         .append(std::to_string(m_offset)));
        }
    }

    const BYTE* m_data;
    std::size_t m_size;
    std::size_t m_offset = 0;
};

}  // namespace

DialogResource ReadDialogResource(const BYTE* data, std::size_t size) {
    Cursor cursor(data, size);
    DialogResource dialog;
    dialog.version = cursor.Take<WORD>();
    dialog.signature = cursor.Take<WORD>();
    if (dialog.version != 1 || dialog.signature != 0xFFFF) {
        throw std::runtime_error("not a DLGTEMPLATEEX (version and signature are not 1, 0xFFFF)");
    }
    dialog.helpId = cursor.Take<DWORD>();
    dialog.exStyle = cursor.Take<DWORD>();
    dialog.style = cursor.Take<DWORD>();
    const WORD itemCount = cursor.Take<WORD>();
    dialog.x = cursor.Take<short>();
    dialog.y = cursor.Take<short>();
    dialog.cx = cursor.Take<short>();
    dialog.cy = cursor.Take<short>();
    dialog.menu = cursor.TakeNameOrOrdinal(false);
    dialog.windowClass = cursor.TakeNameOrOrdinal(true);
    dialog.caption = cursor.TakeString();
    // When none of these bits is set, the items follow the caption directly and the font fields
    // keep their defaults.
    if ((dialog.style & (DS_SETFONT | DS_SHELLFONT)) != 0) {
        dialog.pointSize = cursor.Take<WORD>();
        dialog.weight = cursor.Take<WORD>();
        dialog.italic = cursor.Take<BYTE>();
        dialog.charset = cursor.Take<BYTE>();
        dialog.typeface = cursor.TakeString();
    }
    for (WORD i = 0; i < itemCount; ++i) {
        cursor.AlignToDword();
        DialogItemResource item;
        item.helpId = cursor.Take<DWORD>();
        item.exStyle = cursor.Take<DWORD>();
        item.style = cursor.Take<DWORD>();
        item.x = cursor.Take<short>();
        item.y = cursor.Take<short>();
        item.cx = cursor.Take<short>();
        item.cy = cursor.Take<short>();
        item.id = cursor.Take<DWORD>();
        item.windowClass = cursor.TakeNameOrOrdinal(true);
        item.text = cursor.TakeNameOrOrdinal(false);
        const WORD extraBytes = cursor.Take<WORD>();
        // Creation data is skipped, not kept, but it must be consumed for the next item's
        // alignment to start from the right offset.
        for (WORD extra = 0; extra < extraBytes; ++extra) {
            cursor.Take<BYTE>();
        }
        dialog.items.push_back(item);
    }
    return dialog;
}
