#pragma once
// Debian's headless Chromium driven through chromedriver over WebDriver's
// HTTP protocol, for the tests of the station's page: chromedriver started on
// a port of its own choosing, one browser session with a private profile, and
// both ended when this goes. Every request has a bound; a failed one leaves
// its reason in Problem().

#include <sys/types.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

struct WebDriverOptions {
    std::string folder;  // chromedriver's output and the browser's profile go here
    int width = 1280;
    int height = 800;
};

class WebDriver {
  public:
    explicit WebDriver(const WebDriverOptions& options);
    ~WebDriver();
    WebDriver(const WebDriver&) = delete;
    WebDriver& operator=(const WebDriver&) = delete;

    // Whether the browser runs; when not, Problem() says why.
    bool Ready() const { return !m_session.empty(); }
    // Why the last thing asked of the browser failed (or why it did not start).
    const std::string& Problem() const { return m_problem; }

    bool Navigate(const std::string& url);
    // The first element `css` selects; none when no element matches.
    std::optional<std::string> Find(const std::string& css);
    std::vector<std::string> FindAll(const std::string& css);
    // What the element shows, as the browser renders it; none when it is gone.
    std::optional<std::string> Text(const std::string& element);
    // The element's attribute; none when it has none or is gone.
    std::optional<std::string> Attribute(const std::string& element, const std::string& name);
    bool Displayed(const std::string& element);
    bool Click(const std::string& element);
    // The value the script returns (its body is a function's, with `args` as
    // `arguments`); none when it threw.
    std::optional<nlohmann::json> Execute(const std::string& script,
                                          const nlohmann::json& args = nlohmann::json::array());
    bool SetWindowSize(int width, int height);
    // The page as it shows in the window, as a PNG file at `path`.
    bool SaveScreenshot(const std::string& path);

  private:
    // A WebDriver command's value; none on failure, with m_problem set.
    std::optional<nlohmann::json> Command(const std::string& method, const std::string& path,
                                          const nlohmann::json& body,
                                          std::chrono::milliseconds limit);
    std::optional<nlohmann::json> SessionCommand(const std::string& method, const std::string& path,
                                                 const nlohmann::json& body = nullptr);
    bool StartDriver(const WebDriverOptions& options);
    void StopDriver();

    pid_t m_driver = -1;
    int m_port = 0;
    std::string m_driverOutput;  // the file chromedriver writes to
    std::string m_session;
    std::string m_problem;
};
