/*
 * Answers queries by copying from the one event record, in recorded order, and uses up queued file
 * answers first in, first out.
 */
#include "framework/scripted/scripted_window_system.h"

std::vector<UiEvent> ScriptedWindowSystem::EventsOf(UiEvent::Kind kind) const {
    std::vector<UiEvent> found;
    for (const UiEvent& event : m_events) {
        if (event.kind == kind) {
            found.push_back(event);
        }
    }
    return found;
}

std::vector<std::string> ScriptedWindowSystem::Messages() const {
    std::vector<std::string> texts;
    for (const UiEvent& event : EventsOf(UiEvent::Kind::MessageBox)) {
        texts.push_back(event.text);
    }
    return texts;
}

std::string ScriptedWindowSystem::Log() const {
    std::string log;
    for (const UiEvent& event : m_events) {
        log += Describe(event) + "\n";
    }
    return log;
}

bool ScriptedWindowSystem::AnswerFileDialog(const FileDialogRequest&, std::string& path) {
    if (m_fileAnswers.empty()) {
        return false;
    }
    // Taken out before the pop, which destroys the front element.
    const std::optional<std::string> answer = std::move(m_fileAnswers.front());
    m_fileAnswers.pop_front();
    // A queued nullopt is used up too, and path stays untouched: after nullopt, "a", the second
    // dialog gets "a".
    if (!answer) {
        return false;
    }
    path = *answer;
    return true;
}
