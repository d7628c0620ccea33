#pragma once
// The window system of kelvane-cli: the dialog's controls are state, and what
// the user would see change goes to a view that prints it. Message boxes are
// printed by the view and acknowledged at once; the file dialog answers with
// the path given on the command line.

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "framework/headless/headless_window_system.h"

class ConsoleWindowSystem : public HeadlessWindowSystem {
  public:
    using View = std::function<void(const UiEvent&, const HeadlessWindowSystem&)>;
    using Drained = std::function<void()>;

    // A download's bar moves once a block; what prints it need not stop the
    // block loop each time, nor wake more often than a person can read.
    // `drained`, when given, is called each time the UI thread has run every
    // call queued for now: the end of a batch of positions.
    explicit ConsoleWindowSystem(View view, Drained drained = {})
        : m_view(std::move(view)), m_drained(std::move(drained)) {
        PostWorkersProgress();
    }

    void AnswerFileDialogsWith(std::string path) { m_chosenFile = std::move(path); }

  protected:
    void OnEvent(const UiEvent& event) override { m_view(event, *this); }
    void OnQueueDrained() override {
        if (m_drained) {
            m_drained();
        }
    }
    int AnswerMessageBox(const std::string&, const std::string&, UINT) override { return IDOK; }
    bool AnswerFileDialog(const FileDialogRequest&, std::string& path) override {
        if (!m_chosenFile) {
            return false;
        }
        path = *m_chosenFile;
        return true;
    }

  private:
    View m_view;
    Drained m_drained;
    std::optional<std::string> m_chosenFile;
};
