/*
 * Turns a UI event into one line of text: the kind's word, the control ID if there is one, the
 * values that matter for that kind, and a mark for calls carried from a worker. Position 40 set on
 * control 1005 by a worker gives: pos 1005 40 (worker).
 */
#include "framework/headless/ui_event.h"

namespace {

const char* KindName(UiEvent::Kind kind) {
    switch (kind) {
        case UiEvent::Kind::Shown:
            return "shown";
        case UiEvent::Kind::Enabled:
            return "enabled";
        case UiEvent::Kind::Text:
            return "text";
        case UiEvent::Kind::Typed:
            return "typed";
        case UiEvent::Kind::ProgressRange:
            return "range";
        case UiEvent::Kind::ProgressPos:
            return "pos";
        case UiEvent::Kind::Icon:
            return "icon";
        case UiEvent::Kind::MessageBox:
            return "message";
        case UiEvent::Kind::FileDialog:
            return "file-dialog";
        case UiEvent::Kind::PaintIcon:
            return "paint-icon";
        case UiEvent::Kind::Ended:
            return "ended";
    }
    // Reached only by a value outside the enumerators; with no default above, a compiler can warn
    // when a new kind lacks a word.
    return "?";
}

}  // namespace

std::string Describe(const UiEvent& event) {
    std::string line = KindName(event.kind);
    // ID 0 means no control, so the number is left out.
    if (event.id != 0) {
        line.append(" ").append(std::to_string(event.id));
    }
    switch (event.kind) {
        case UiEvent::Kind::Enabled:
            line += event.value != 0 ? " on" : " off";
            break;
        case UiEvent::Kind::Text:
        case UiEvent::Kind::Typed:
        case UiEvent::Kind::MessageBox:
        case UiEvent::Kind::FileDialog:
            // The text goes in unescaped, so a line break in it splits the line; the title is not
            // shown.
            line.append(" \"").append(event.text).append("\"");
            break;
        case UiEvent::Kind::ProgressRange:
        case UiEvent::Kind::PaintIcon:
            line.append(" ").append(std::to_string(event.value));
            line.append(",").append(std::to_string(event.value2));
            break;
        case UiEvent::Kind::ProgressPos:
        // An icon's handle, in value2, is left out.
        case UiEvent::Kind::Icon:
        case UiEvent::Kind::Ended:
            line.append(" ").append(std::to_string(event.value));
            break;
        case UiEvent::Kind::Shown:
            break;
    }
    if (event.fromWorker) {
        line += " (worker)";
    }
    return line;
}
