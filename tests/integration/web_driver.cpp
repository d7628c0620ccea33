/*
 * Runs chromedriver as a child process and talks to it in WebDriver's JSON over HTTP on the
 * loopback address. The constructor starts the driver, learns its port from its output, writes a
 * small launcher script for the browser and opens a session. Page methods go through
 * SessionCommand, which adds the session's path, to Command, which opens a connection of its own
 * per request and blocks until it ends. m_port stays 0 until the driver listens and m_session
 * stays empty until the browser runs, and commands that find them unset return none without
 * sending. The destructor closes the session before it ends the process group.
 */
#include "tests/integration/web_driver.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "platform/posix/spawn.h"
#include "tests/support/file_text.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;
using std::chrono::milliseconds;

namespace {

constexpr const char* kDriverPath = "/usr/bin/chromedriver";
constexpr const char* kBrowserPath = "/usr/bin/chromium";
constexpr const char* kSetprivPath = "/usr/bin/setpriv";
// How WebDriver names an element's reference in JSON.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// Starting a browser on a busy machine, or a page that loads slowly, takes
// seconds; anything longer is a fault.
constexpr milliseconds kStartLimit{60'000};
constexpr milliseconds kCommandLimit{30'000};

// The status of `pid` once it ended within `limit`; none while it runs.
std::optional<int> AwaitExit(pid_t pid, milliseconds limit) {
    // Polls every 10 ms and looks at least once, even with a limit of zero. A match also reaps the
    // child, so the caller must forget the pid afterwards. An error from waitpid counts as "still
    // running" until the deadline.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return status;
        }
        std::this_thread::sleep_for(milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

// Shifts six bits in per digit and takes a byte out once eight are held. "TWFu" begins with 19 and
// 22: bits is 19 * 64 + 22 = 1238 with held 12, so the first byte is 1238 >> 4 = 77, 'M', and 4
// bits stay for the next. Bits left over at the end are dropped, as in "TQ==", which gives just
// 'M'.
std::string Base64Decoded(const std::string& text) {
    static const std::string kDigits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    unsigned int bits = 0;
    int held = 0;
    for (const char c : text) {
        const std::size_t digit = kDigits.find(c);
        if (digit == std::string::npos) {
            continue;  // padding and line breaks
        }
        // Old bits run off the top of the unsigned value, which is harmless: at most 12 of the
        // lowest bits are still wanted here.
        bits = (bits << 6) | static_cast<unsigned int>(digit);
        held += 6;
        if (held >= 8) {
            held -= 8;
            bytes.push_back(static_cast<char>((bits >> held) & 0xFF));
        }
    }
    return bytes;
}

}  // namespace

WebDriver::WebDriver(const WebDriverOptions& options) {
    // Returning early leaves m_session empty, which is what Ready() tests. The destructor still
    // runs, and ends a driver that started but did not say its port.
    if (!StartDriver(options)) {
        return;
    }
    const std::filesystem::path folder(options.folder);
    const std::string profile = (folder / "profile").string();
    std::filesystem::create_directories(profile);
    // A browser whose driver ended (a test killed at its time limit takes
    // the driver with it) is killed too rather than left running.
    const std::string browser = (folder / "chromium").string();
    // exec keeps the process id chromedriver started, so the browser takes the shell's place, and
    // "$@" hands on chromedriver's arguments unsplit. The stream is a temporary: it is closed at
    // the end of this statement, before anything runs the script.
    std::ofstream(browser) << "#!/bin/sh\nexec " << kSetprivPath << " --pdeathsig KILL "
                           << kBrowserPath << " \"$@\"\n";
    std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
    nlohmann::json chromeOptions{
        {"binary", browser},
        {"args",
         {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
          "--window-size=" + std::to_string(options.width) + "," + std::to_string(options.height),
          "--user-data-dir=" + profile, "--no-first-run", "--no-default-browser-check"}}};
    // nlohmann makes an object of a braced list when its entries are all pairs that start with a
    // string. The doubled braces round "alwaysMatch" make it such a list; with single ones it
    // would become an array of two.
    const nlohmann::json capabilities{
        {"capabilities",
         {{"alwaysMatch", {{"browserName", "chrome"}, {"goog:chromeOptions", chromeOptions}}}}}};
    // Sent through Command directly, as there is no session to put in the path yet, and with the
    // longer limit because the browser starts within this request.
    const std::optional<nlohmann::json> session =
        Command("POST", "/session", capabilities, kStartLimit);
    if (session && (*session)["sessionId"].is_string()) {
        m_session = (*session)["sessionId"].get<std::string>();
    } else {
        // Command's own reason is kept in the middle of the new text.
        m_problem = "chromium did not start: " + m_problem + "\nchromedriver said:\n" +
                    FileText(m_driverOutput);
    }
}

WebDriver::~WebDriver() {
    // Asks for an orderly end of the browser while the driver can still do it. The result is
    // ignored, since StopDriver ends whatever is left.
    if (!m_session.empty()) {
        Command("DELETE", "/session/" + m_session, nullptr, kCommandLimit);
    }
    StopDriver();
}

bool WebDriver::StartDriver(const WebDriverOptions& options) {
    for (const char* program : {kDriverPath, kBrowserPath, kSetprivPath}) {
        if (access(program, X_OK) != 0) {
            m_problem = std::string("there is no ") + program +
                        ": the page's tests need Debian's chromium, chromium-driver and "
                        "util-linux (scripts/setup.sh installs them)";
            return false;
        }
    }
    std::filesystem::create_directories(options.folder);
    m_driverOutput = (std::filesystem::path(options.folder) / "chromedriver.txt").string();
    // O_TRUNC matters when a folder is used again: the port is searched for in this file, and an
    // earlier run's line would match first. Both output streams go to this one descriptor.
    const int output =
        open(m_driverOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    SpawnOptions spawn;
    spawn.output = SpawnStream::Descriptor(output);
    spawn.error = SpawnStream::Descriptor(output);
    // Its browser goes with it into a group of its own, ended as one; and
    // neither outlives a test that crashed.
    spawn.ownProcessGroup = true;
    spawn.parentDeathSignal = SIGTERM;
    int error = 0;
    // Port 0: chromedriver takes a free one and says which.
    m_driver = SpawnProgram({kDriverPath, "--port=0"}, spawn, error);
    // The driver writes through its own copy, so this one is closed whether or not the start
    // worked. The reason for a failure is in `error`, not in errno, which close() may change.
    close(output);
    if (m_driver <= 0) {
        m_problem = std::string("cannot start ") + kDriverPath + ": " + std::strerror(error);
        return false;
    }
    const std::regex started("started successfully on port ([0-9]+)");
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::smatch match;
        const std::string said = FileText(m_driverOutput);
        if (std::regex_search(said, match, started)) {
            m_port = std::stoi(match[1]);
            return true;
        }
        // Also the pause between two reads of the output. Once the exit is seen the pid is reaped
        // and may be given to another process, so m_driver is reset and StopDriver sends no signal
        // to it.
        if (AwaitExit(m_driver, milliseconds(20))) {
            m_driver = -1;
            m_problem = "chromedriver ended as it started:\n" + said;
            return false;
        }
    }
    // m_driver stays set here, so the destructor still ends the silent driver.
    m_problem = "chromedriver did not say its port within " + std::to_string(kStartLimit.count()) +
                " ms:\n" + FileText(m_driverOutput);
    return false;
}

void WebDriver::StopDriver() {
    // With -1 the calls below would go wrong: -m_driver would be process 1, and waitpid(-1) would
    // take the status of any child.
    if (m_driver <= 0) {
        return;
    }
    // A negative pid signals the whole group, which bears the driver's pid because it was started
    // in a group of its own. AwaitExit watches the driver alone, not the browser.
    kill(-m_driver, SIGTERM);
    if (!AwaitExit(m_driver, milliseconds(10'000))) {
        kill(-m_driver, SIGKILL);
        AwaitExit(m_driver, milliseconds(10'000));
    }
    // A browser that outlived its driver, in the group they shared.
    kill(-m_driver, SIGKILL);
    m_driver = -1;
}

std::optional<nlohmann::json> WebDriver::Command(const std::string& method, const std::string& path,
                                                 const nlohmann::json& body, milliseconds limit) {
    // m_problem is left as it was, so the reason for the failed start is still there to read.
    if (m_port == 0) {
        return std::nullopt;
    }
    asio::io_context io;
    beast::tcp_stream stream(io);
    http::request<http::string_body> request{http::string_to_verb(method), path, 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(m_port));
    if (!body.is_null()) {
        request.set(http::field::content_type, "application/json");
        request.body() = body.dump();
    }
    // Sets the length header from the body, so it has to follow the body's assignment.
    request.prepare_payload();
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(256 << 20);  // screenshots are large
    // Counts as failed until the read's handler stores its own result, so a chain that stops early
    // cannot pass for a success.
    error_code failure = asio::error::timed_out;
    // Set once, so connecting, writing and reading share this one limit.
    stream.expires_after(limit);
    const asio::ip::tcp::endpoint driver(asio::ip::make_address_v4("127.0.0.1"),
                                         static_cast<unsigned short>(m_port));
    stream.async_connect(driver, [&](error_code connected) {
        if (connected) {
            failure = connected;
            return;
        }
        http::async_write(stream, request, [&](error_code written, std::size_t) {
            if (written) {
                failure = written;
                return;
            }
            http::async_read(stream, buffer, parser,
                             [&](error_code ec, std::size_t) { failure = ec; });
        });
    });
    // Returns when no handler is left to run. The handlers hold references to this function's
    // locals, which is why it must finish here.
    io.run();
    if (failure) {
        m_problem = method + " " + path + ": " + failure.message();
        return std::nullopt;
    }
    // With `false` a malformed body gives a discarded value instead of an exception, and the
    // is_object test below turns it away.
    const nlohmann::json reply = nlohmann::json::parse(parser.get().body(), nullptr, false);
    if (!reply.is_object() || !reply.contains("value")) {
        m_problem = method + " " + path + ": not WebDriver's answer: " + parser.get().body();
        return std::nullopt;
    }
    const nlohmann::json& value = reply["value"];
    if (parser.get().result() != http::status::ok) {
        m_problem = method + " " + path + ": " + value.value("error", "") + ": " +
                    value.value("message", "");
        return std::nullopt;
    }
    // A JSON null is a success too: has_value() is then true, which Navigate and Click rely on.
    // m_problem is not cleared, so it means something only after a failure.
    return value;
}

std::optional<nlohmann::json> WebDriver::SessionCommand(const std::string& method,
                                                        const std::string& path,
                                                        const nlohmann::json& body) {
    if (m_session.empty()) {
        return std::nullopt;
    }
    return Command(method, "/session/" + m_session + path, body, kCommandLimit);
}

bool WebDriver::Navigate(const std::string& url) {
    return SessionCommand("POST", "/url", {{"url", url}}).has_value();
}

std::optional<std::string> WebDriver::Find(const std::string& css) {
    const std::optional<nlohmann::json> found =
        SessionCommand("POST", "/element", {{"using", "css selector"}, {"value", css}});
    if (!found || !found->contains(kElementKey)) {
        return std::nullopt;
    }
    return (*found)[kElementKey].get<std::string>();
}

std::vector<std::string> WebDriver::FindAll(const std::string& css) {
    std::vector<std::string> elements;
    const std::optional<nlohmann::json> found =
        SessionCommand("POST", "/elements", {{"using", "css selector"}, {"value", css}});
    // A failed command and a selector without matches both give an empty list.
    if (found && found->is_array()) {
        for (const nlohmann::json& element : *found) {
            elements.push_back(element.value(kElementKey, ""));
        }
    }
    return elements;
}

std::optional<std::string> WebDriver::Text(const std::string& element) {
    const std::optional<nlohmann::json> text =
        SessionCommand("GET", "/element/" + element + "/text");
    if (!text || !text->is_string()) {
        return std::nullopt;
    }
    return text->get<std::string>();
}

std::optional<std::string> WebDriver::Attribute(const std::string& element,
                                                const std::string& name) {
    const std::optional<nlohmann::json> value =
        SessionCommand("GET", "/element/" + element + "/attribute/" + name);
    // WebDriver answers null for an attribute the element lacks. That gives none as well, but
    // without a new m_problem.
    if (!value || !value->is_string()) {
        return std::nullopt;
    }
    return value->get<std::string>();
}

// False means hidden or failed alike.
bool WebDriver::Displayed(const std::string& element) {
    const std::optional<nlohmann::json> shown =
        SessionCommand("GET", "/element/" + element + "/displayed");
    return shown && shown->is_boolean() && shown->get<bool>();
}

bool WebDriver::Click(const std::string& element) {
    // WebDriver wants a JSON object with a POST, so an empty one is sent; the default null would
    // send no body.
    return SessionCommand("POST", "/element/" + element + "/click", nlohmann::json::object())
        .has_value();
}

std::optional<nlohmann::json> WebDriver::Execute(const std::string& script,
                                                 const nlohmann::json& args) {
    return SessionCommand("POST", "/execute/sync", {{"script", script}, {"args", args}});
}

bool WebDriver::SetWindowSize(int width, int height) {
    return SessionCommand("POST", "/window/rect", {{"width", width}, {"height", height}})
        .has_value();
}

bool WebDriver::SaveScreenshot(const std::string& path) {
    const std::optional<nlohmann::json> image = SessionCommand("GET", "/screenshot");
    if (!image || !image->is_string()) {
        return false;
    }
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << Base64Decoded(image->get<std::string>());
    // Closed before the test because buffered bytes may fail to be written only now. The test also
    // catches a file that did not open.
    file.close();
    if (!file) {
        m_problem = "cannot write " + path;
        return false;
    }
    return true;
}
