// kelvane-cli station --serve as a user starts it: the address it prints,
// the token any other address than a loopback one asks for, a port already
// taken, and clients that hold connections open or never read, beside units
// downloading.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/integration/cli_process.h"
#include "tests/integration/cli_run.h"
#include "tests/integration/emulator_process.h"
#include "tests/integration/image_file.h"
#include "tests/support/file_text.h"
#include "tests/support/lines.h"

namespace serve_test {

using std::chrono::milliseconds;

class TestFolder {
  public:
    TestFolder()
        : m_path(std::filesystem::path(testing::TempDir()) /
                 ("kelvane-serve-test-" + std::to_string(getpid()))) {
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path / "tmp");
    }
    ~TestFolder() { std::filesystem::remove_all(m_path); }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    std::string Path(const std::string& name) const { return (m_path / name).string(); }

  private:
    std::filesystem::path m_path;
};

// A TCP connection to the station's port on the loopback address; -1 when
// none could be made. `receiveBuffer` > 0 shrinks the socket's buffer to it.
int Connect(int port, int receiveBuffer = 0) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool Send(int fd, const std::string& text) {
    return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Everything the server sends until it closes, or `limit` passes.
std::string ReadToClose(int fd, milliseconds limit) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 50) <= 0) {
            continue;
        }
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// The status line's code of a GET of `target` with `host` as its Host header.
int StatusOf(int port, const std::string& target, const std::string& host) {
    const int fd = Connect(port);
    if (fd < 0) {
        return -1;
    }
    Send(fd, "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
    const std::string response = ReadToClose(fd, milliseconds(10'000));
    close(fd);
    return response.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(response.substr(9, 3)) : -1;
}

// "http://host:7730/?token=..." from the station's line; empty until it came.
std::string PageAddress(const CliProcess& cli) {
    const std::string lead = "station: the page is at ";
    // A whole line only: the rest of one may still be on its way.
    const std::string err = cli.Err();
    const std::size_t start = err.find(lead);
    const std::size_t end = start == std::string::npos ? start : err.find('\n', start);
    return end == std::string::npos ? ""
                                    : err.substr(start + lead.size(), end - start - lead.size());
}

std::string AwaitPageAddress(CliProcess& cli) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (PageAddress(cli).empty() && std::chrono::steady_clock::now() < deadline &&
           !cli.Wait(milliseconds(10))) {
    }
    return PageAddress(cli);
}

struct PageUrl {
    std::string host;  // "name:port", as a browser sends it
    int port = 0;
    std::string token;
};

std::optional<PageUrl> ParsePageUrl(const std::string& address) {
    const std::string scheme = "http://";
    const std::size_t slash = address.find('/', scheme.size());
    if (address.rfind(scheme, 0) != 0 || slash == std::string::npos) {
        return std::nullopt;
    }
    PageUrl url;
    url.host = address.substr(scheme.size(), slash - scheme.size());
    url.port = std::stoi(url.host.substr(url.host.rfind(':') + 1));
    const std::size_t token = address.find("?token=", slash);
    if (token != std::string::npos) {
        url.token = address.substr(token + 7);
    }
    return url;
}

// Any other address than a loopback one: the address printed carries a token,
// which every request needs, and which goes nowhere else.
TEST(CliStationServe, AnyOtherAddressAsksForTheTokenItPrints) {
    const TestFolder folder;
    // Slow enough that the station still runs while the test asks.
    EmulatorProcess device({"--fault", "block-ack-late:200,from=2"});
    ASSERT_FALSE(device.Port().empty()) << device.Problem();
    const ImageFile image(40, 260);
    const std::string history = folder.Path("history.jsonl");
    CliProcess cli({"--port", device.Port(), "station", "--history", history, "--serve",
                    "0.0.0.0:0", image.Path()},
                   CliProcessOptions{"", folder.Path("tmp"), false});
    ASSERT_TRUE(cli.Started());
    const std::optional<PageUrl> url = ParsePageUrl(AwaitPageAddress(cli));
    ASSERT_TRUE(url) << cli.Err();
    EXPECT_EQ(url->token.size(), 32u) << cli.Err();

    EXPECT_EQ(StatusOf(url->port, "/", url->host), 401);
    EXPECT_EQ(StatusOf(url->port, "/events", url->host), 401);
    EXPECT_EQ(StatusOf(url->port, "/?token=" + std::string(32, '0'), url->host), 401);
    EXPECT_EQ(StatusOf(url->port, "/?token=" + url->token, url->host), 200);

    cli.Signal(SIGINT);
    EXPECT_EQ(cli.Wait(milliseconds(10'000)), 130) << cli.Err();
    const std::string recorded = FileText(history);
    EXPECT_NE(recorded.find("interrupted"), std::string::npos) << recorded;
    EXPECT_EQ(recorded.find(url->token), std::string::npos);
    EXPECT_EQ(cli.Out().find(url->token), std::string::npos);
}

// A port another program holds: the station says so and touches no unit.
TEST(CliStationServe, APortAlreadyTakenIsRefusedBeforeAnyUnit) {
    const TestFolder folder;
    EmulatorProcess device({});
    ASSERT_FALSE(device.Port().empty()) << device.Problem();
    const ImageFile image(4, 260);
    const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));

    const std::string history = folder.Path("history.jsonl");
    const CliRun run = RunCli("--port " + device.Port() + " station --history '" + history +
                              "' --serve 127.0.0.1:" + port + " '" + image.Path() + "'");
    close(holder);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("127.0.0.1:" + port), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("in use"), std::string::npos) << run.out;
    EXPECT_FALSE(std::filesystem::exists(history));
    const CliRun version = RunCli("--port " + device.Port() + " version");
    EXPECT_EQ(version.out, "1.02\n");
}

// A hundred connections that send nothing and a stream that is never read
// hold none of the station up: its units download and are verified, and the
// station ends, closing them.
TEST(CliStationServe, ClientsThatHangOnOrNeverReadHoldNothingUp) {
    const TestFolder folder;
    std::vector<std::unique_ptr<EmulatorProcess>> devices;
    std::vector<std::string> args;
    for (int i = 0; i < 2; ++i) {
        devices.push_back(std::make_unique<EmulatorProcess>(
            std::vector<std::string>{"--fault", "block-ack-late:100,from=2"}));
        ASSERT_FALSE(devices.back()->Port().empty()) << devices.back()->Problem();
        args.insert(args.end(), {"--port", devices.back()->Port()});
    }
    const ImageFile image(24, 260);
    const std::string history = folder.Path("history.jsonl");
    args.insert(args.end(),
                {"station", "--history", history, "--serve", "127.0.0.1:0", image.Path()});
    CliProcess cli(args, CliProcessOptions{"", folder.Path("tmp"), false});
    ASSERT_TRUE(cli.Started());
    const std::optional<PageUrl> url = ParsePageUrl(AwaitPageAddress(cli));
    ASSERT_TRUE(url) << cli.Err();

    std::vector<int> idle;
    for (int i = 0; i < 100; ++i) {
        idle.push_back(Connect(url->port));
    }
    const int neverRead = Connect(url->port, 1024);
    ASSERT_GE(neverRead, 0);
    ASSERT_TRUE(Send(neverRead, "GET /events HTTP/1.1\r\nHost: " + url->host + "\r\n\r\n"));

    EXPECT_EQ(cli.Wait(kRunLimit), 0) << cli.Out() << cli.Err();
    EXPECT_NE(cli.Out().find("2 of 2 verified"), std::string::npos) << cli.Out();
    // The station closed it on its way out: what it held, then the end.
    const std::string held = ReadToClose(neverRead, milliseconds(10'000));
    EXPECT_EQ(held.rfind("HTTP/1.1 200", 0), 0u) << held.substr(0, 200);
    pollfd ready{neverRead, POLLIN, 0};
    EXPECT_EQ(poll(&ready, 1, 0), 1);
    char byte = 0;
    EXPECT_LE(read(neverRead, &byte, 1), 0);
    close(neverRead);
    for (const int fd : idle) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

}  // namespace serve_test
