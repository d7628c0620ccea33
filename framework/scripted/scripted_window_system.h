#pragma once
// The window system for tests: records every event in order, answers message
// boxes (OK unless told otherwise) and file dialogs from a script, and plays
// the user's actions queued with Then().

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "framework/headless/headless_window_system.h"

class ScriptedWindowSystem : public HeadlessWindowSystem {
  public:
    // The next file dialog returns this path (as if chosen), or nullopt (cancelled).
    // A file dialog with no answer left is cancelled.
    void AnswerNextFileDialog(std::optional<std::string> path) {
        m_fileAnswers.push_back(std::move(path));
    }

    const std::vector<UiEvent>& Events() const { return m_events; }
    std::vector<UiEvent> EventsOf(UiEvent::Kind kind) const;
    // The texts of every message box, in order.
    std::vector<std::string> Messages() const;
    // Every event, one a line, for a failure message.
    std::string Log() const;

  protected:
    void OnEvent(const UiEvent& event) override { m_events.push_back(event); }
    int AnswerMessageBox(const std::string&, const std::string&, UINT) override { return IDOK; }
    bool AnswerFileDialog(const FileDialogRequest& request, std::string& path) override;

  private:
    std::vector<UiEvent> m_events;
    std::deque<std::optional<std::string>> m_fileAnswers;
};
