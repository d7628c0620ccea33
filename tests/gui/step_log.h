#pragma once
// Every step the driver takes prints one line, "driver: <step>: ok <what it
// saw>" or "driver: <step>: FAIL <what it saw>", so that a failed run in CI
// names the step that broke. Failed steps are counted for the exit status.

#include <string>

class StepLog {
  public:
    // Prints the step's line and returns `ok`, so that a scenario can stop
    // where the next steps depend on this one.
    bool Report(const std::string& step, bool ok, const std::string& saw);
    int Failures() const { return m_failures; }

  private:
    int m_failures = 0;
};
