// The station's page in a real browser (Debian's headless Chromium) while
// units download from emulators: each unit's row to its end, the summary as
// the terminal words it, an event stream that drops and catches up without a
// reload, Stop from the page, and how the page looks at a desktop's and a
// tablet's size.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/cli_process.h"
#include "tests/integration/cuttable_proxy.h"
#include "tests/integration/emulator_process.h"
#include "tests/integration/image_file.h"
#include "tests/integration/web_driver.h"
#include "tests/support/file_text.h"
#include "tests/support/lines.h"

namespace page_test {

using std::chrono::milliseconds;
using std::chrono::seconds;

class TestFolder {
  public:
    TestFolder()
        : m_path(std::filesystem::path(testing::TempDir()) /
                 ("kelvane-page-test-" + std::to_string(getpid()))) {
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

using Devices = std::vector<std::unique_ptr<EmulatorProcess>>;

// One emulator for each list of arguments, in that order.
Devices StartDevices(const std::vector<std::vector<std::string>>& args) {
    Devices devices;
    for (const std::vector<std::string>& each : args) {
        devices.push_back(std::make_unique<EmulatorProcess>(each));
    }
    return devices;
}

// A station on the devices serving its page on a free loopback port.
std::unique_ptr<CliProcess> StartStation(const Devices& devices, const TestFolder& folder,
                                         const ImageFile& image) {
    std::vector<std::string> args;
    for (const auto& device : devices) {
        args.insert(args.end(), {"--port", device->Port()});
    }
    args.insert(args.end(), {"station", "--history", folder.Path("history.jsonl"), "--serve",
                             "127.0.0.1:0", image.Path()});
    return std::make_unique<CliProcess>(args, CliProcessOptions{"", folder.Path("tmp"), false});
}

// "http://127.0.0.1:PORT/" from the station's line; empty when it did not come
// within 20 s.
std::string AwaitPageAddress(CliProcess& cli) {
    const std::string lead = "station: the page is at ";
    const auto deadline = std::chrono::steady_clock::now() + seconds(20);
    do {
        // A whole line only: the rest of one may still be on its way.
        const std::string err = cli.Err();
        const std::size_t start = err.find(lead);
        const std::size_t end = start == std::string::npos ? start : err.find('\n', start);
        if (end != std::string::npos) {
            return err.substr(start + lead.size(), end - start - lead.size());
        }
    } while (std::chrono::steady_clock::now() < deadline && !cli.Wait(milliseconds(20)));
    return "";
}

std::uint16_t PortOf(const std::string& address) {
    const std::smatch match = [&] {
        std::smatch found;
        std::regex_search(address, found, std::regex(":([0-9]+)/"));
        return found;
    }();
    return match.empty() ? 0 : static_cast<std::uint16_t>(std::stoi(match[1]));
}

// The history's end lines by port: one a unit once it ended.
std::map<std::string, nlohmann::json> EndedUnits(const std::string& historyPath) {
    std::map<std::string, nlohmann::json> ended;
    for (const std::string& line : Lines(FileText(historyPath))) {
        const nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
        if (entry.is_object() && entry.value("result", "started") != "started") {
            ended[entry.value("port", "")] = entry;
        }
    }
    return ended;
}

// The last line of the station's summary words ("3 of 4 verified, 1 failed").
std::string SummaryWords(const std::string& out) {
    std::string words;
    const std::regex summary("^[0-9]+ of [0-9]+ verified.*");
    for (const std::string& line : Lines(out)) {
        if (std::regex_match(line, summary)) {
            words = line;
        }
    }
    return words;
}

// What the page shows, read in one go so that it is one moment's: the
// stream's state, the totals, the test's mark and each row.
constexpr const char* kPageState = R"(
    const text = (root, css) => {
        const found = root.querySelector(css);
        return found ? found.textContent.trim() : null;
    };
    return {
        stream: document.body.dataset.stream || null,
        totals: text(document, '#totals'),
        mark: window.testMark === undefined ? null : window.testMark,
        rows: Array.from(document.querySelectorAll('#units tbody tr')).map(row => ({
            index: row.dataset.index,
            state: row.dataset.state,
            result: row.dataset.result,
            port: text(row, '.port'),
            percent: text(row, '.progress .percent'),
            step: text(row, '.failure .step'),
            message: text(row, '.failure .message'),
        })),
    };
)";

struct Row {
    std::string state;
    std::string result;
    std::string port;
    std::string percent;
    std::string step;
};

struct PageState {
    std::string stream;  // "live", "reconnecting", "ended"; empty before the page set it
    std::string totals;
    int mark = 0;  // the test's mark on the page, 0 when it has none
    std::vector<Row> rows;
    std::string read;  // as read from the page, for messages

    // The row of unit `index`; an empty one when there is none.
    Row RowOf(std::size_t index) const { return index < rows.size() ? rows[index] : Row{}; }
};

PageState ReadPage(WebDriver& browser) {
    const nlohmann::json page = browser.Execute(kPageState).value_or(nullptr);
    PageState state;
    state.read = page.is_null() ? browser.Problem() : page.dump(1);
    if (!page.is_object()) {
        return state;
    }
    const auto text = [](const nlohmann::json& object, const char* key) {
        return object.contains(key) && object[key].is_string() ? object[key].get<std::string>()
                                                               : "";
    };
    state.stream = text(page, "stream");
    state.totals = text(page, "totals");
    state.mark = page.contains("mark") && page["mark"].is_number() ? page["mark"].get<int>() : 0;
    if (page.contains("rows") && page["rows"].is_array()) {
        for (const nlohmann::json& row : page["rows"]) {
            const std::size_t index =
                static_cast<std::size_t>(std::atoi(text(row, "index").c_str()));
            state.rows.resize(std::max(state.rows.size(), index + 1));
            state.rows[index] = {text(row, "state"), text(row, "result"), text(row, "port"),
                                 text(row, "percent"), text(row, "step")};
        }
    }
    return state;
}

// Reads the page until `holds` is true of it or `limit` passes; the last state read.
PageState AwaitPage(WebDriver& browser, const std::function<bool(const PageState&)>& holds,
                    milliseconds limit = seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    PageState page = ReadPage(browser);
    while (!holds(page) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(100));
        page = ReadPage(browser);
    }
    return page;
}

// Waits until `holds` is true or `limit` passes; whether it came true.
bool AwaitTrue(const std::function<bool()>& holds, milliseconds limit = seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(50));
    }
    return true;
}

std::string ElementText(WebDriver& browser, const std::string& css) {
    const std::optional<std::string> element = browser.Find(css);
    return element ? browser.Text(*element).value_or("") : "";
}

// Whether the page fits the window's width with nothing to scroll sideways.
bool FitsWidth(WebDriver& browser) {
    const std::optional<nlohmann::json> fits = browser.Execute(
        "return document.documentElement.scrollWidth <= document.documentElement.clientWidth;");
    return fits && fits->is_boolean() && fits->get<bool>();
}

// Each healthy unit's row reaches its end: verified at 100%. The faulted
// unit's row names the step it failed at. Once the station ended, the totals
// read as the summary the station printed, and the image is named. Then, as
// it stands, the page is shot at a desktop's and a tablet's size and fits
// either width.
TEST(CliStationPage, ShowsEveryUnitToItsEndAndTheStationsSummary) {
    const TestFolder folder;
    // The browser first: it takes longest to start, and the station's units
    // run from their start on.
    WebDriver browser({folder.Path("browser"), 1280, 800});
    ASSERT_TRUE(browser.Ready()) << browser.Problem();
    const std::vector<std::string> paced{"--fault", "block-ack-late:100,from=2"};
    const std::size_t faulted = 2;
    const Devices devices = StartDevices({paced, paced, {"--fault", "block-ack-nak"}, paced});
    for (const auto& device : devices) {
        ASSERT_FALSE(device->Port().empty()) << device->Problem();
    }
    const ImageFile image(100, 260);
    const std::unique_ptr<CliProcess> cli = StartStation(devices, folder, image);
    ASSERT_TRUE(cli->Started());
    const std::string address = AwaitPageAddress(*cli);
    ASSERT_FALSE(address.empty()) << cli->Err();
    ASSERT_TRUE(browser.Navigate(address)) << browser.Problem();

    const PageState page =
        AwaitPage(browser, [](const PageState& shown) { return shown.stream == "ended"; });
    EXPECT_EQ(page.stream, "ended") << page.read;
    EXPECT_EQ(cli->Wait(kRunLimit), 1) << cli->Out() << cli->Err();
    ASSERT_EQ(page.rows.size(), devices.size()) << page.read;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const Row row = page.RowOf(i);
        if (i == faulted) {
            EXPECT_EQ(row.state, "failed") << page.read;
            EXPECT_EQ(row.result, "failed") << page.read;
            // The step's name, with or without words around it.
            EXPECT_NE(row.step.find("block-refused"), std::string::npos) << page.read;
        } else {
            EXPECT_EQ(row.state, "verified") << page.read;
            EXPECT_EQ(row.result, "verified") << page.read;
            EXPECT_EQ(row.percent, "100%") << page.read;
        }
        EXPECT_NE(row.port.find(devices[i]->Port()), std::string::npos) << page.read;
    }
    EXPECT_EQ(SummaryWords(cli->Out()), "3 of 4 verified, 1 failed") << cli->Out();
    EXPECT_EQ(page.totals, SummaryWords(cli->Out())) << page.read;

    const std::map<std::string, nlohmann::json> ended = EndedUnits(folder.Path("history.jsonl"));
    ASSERT_EQ(ended.size(), devices.size());
    const std::string digest = ended.begin()->second.value("image_sha256", "");
    EXPECT_NE(ElementText(browser, "#image-name")
                  .find(std::filesystem::path(image.Path()).filename().string()),
              std::string::npos);
    EXPECT_EQ(ElementText(browser, "#image-version"), "2.60");
    // The digest's start at least, enough to tell images apart at a glance.
    const std::string shownDigest = ElementText(browser, "#image-digest");
    EXPECT_GE(shownDigest.size(), 8u) << shownDigest;
    EXPECT_EQ(digest.rfind(shownDigest, 0), 0u) << shownDigest << " is not the start of " << digest;
    const std::optional<std::string> endedNote = browser.Find("#ended");
    ASSERT_TRUE(endedNote) << browser.Problem();
    EXPECT_TRUE(browser.Displayed(*endedNote));

    struct Size {
        const char* name;
        int width;
        int height;
    };
    for (const Size size : {Size{"desktop", 1280, 800}, Size{"tablet", 768, 1024}}) {
        ASSERT_TRUE(browser.SetWindowSize(size.width, size.height)) << browser.Problem();
        EXPECT_TRUE(FitsWidth(browser)) << size.name;
        const std::string shot =
            std::string(KV_ARTIFACTS_DIR) + "/station-page-" + size.name + ".png";
        ASSERT_TRUE(browser.SaveScreenshot(shot)) << browser.Problem();
        EXPECT_EQ(FileText(shot).substr(1, 3), "PNG") << shot;
    }
}

// The network between the browser and the station drops mid-download, long
// enough for a unit to end unseen. The page says it is reconnecting, and
// once the network is back shows that unit's end and the station's, in the
// same page (the test's mark on it is still there): no reload.
TEST(CliStationPage, ADroppedStreamCatchesUpWithoutAReload) {
    const TestFolder folder;
    WebDriver browser({folder.Path("browser"), 1280, 800});
    ASSERT_TRUE(browser.Ready()) << browser.Problem();
    // The first unit ends in about 9 s, the second in about 30 s: the first
    // ends while the network is down, the second after it is back.
    const Devices devices = StartDevices(
        {{"--fault", "block-ack-late:150,from=2"}, {"--fault", "block-ack-late:500,from=2"}});
    for (const auto& device : devices) {
        ASSERT_FALSE(device->Port().empty()) << device->Problem();
    }
    const ImageFile image(60, 260);
    const std::unique_ptr<CliProcess> cli = StartStation(devices, folder, image);
    ASSERT_TRUE(cli->Started());
    const std::uint16_t stationPort = PortOf(AwaitPageAddress(*cli));
    ASSERT_NE(stationPort, 0) << cli->Err();
    CuttableProxy network(stationPort);
    ASSERT_NE(network.Port(), 0);
    ASSERT_TRUE(browser.Navigate("http://127.0.0.1:" + std::to_string(network.Port()) + "/"))
        << browser.Problem();

    PageState page = AwaitPage(browser, [](const PageState& shown) {
        return shown.stream == "live" && shown.RowOf(0).state == "sending";
    });
    ASSERT_EQ(page.RowOf(0).state, "sending") << page.read;
    ASSERT_TRUE(browser.Execute("window.testMark = 1;")) << browser.Problem();

    network.Cut();
    page =
        AwaitPage(browser, [](const PageState& shown) { return shown.stream == "reconnecting"; });
    EXPECT_EQ(page.stream, "reconnecting") << page.read;
    const std::string history = folder.Path("history.jsonl");
    ASSERT_TRUE(AwaitTrue([&] { return EndedUnits(history).count(devices[0]->Port()) == 1; }))
        << cli->Err();
    page = ReadPage(browser);
    EXPECT_EQ(page.RowOf(0).result, "") << "the page saw the end through a cut network";

    ASSERT_TRUE(network.Restore());
    page = AwaitPage(browser, [](const PageState& shown) {
        return shown.stream == "live" && shown.RowOf(0).result == "verified";
    });
    EXPECT_EQ(page.stream, "live") << page.read;
    EXPECT_EQ(page.RowOf(0).result, "verified") << page.read;
    EXPECT_EQ(page.RowOf(0).percent, "100%") << page.read;
    EXPECT_EQ(page.mark, 1) << "the page was loaded again";
    // The second unit was still downloading when the network came back.
    EXPECT_EQ(page.RowOf(1).result, "") << page.read;

    page = AwaitPage(browser, [](const PageState& shown) { return shown.stream == "ended"; });
    EXPECT_EQ(cli->Wait(kRunLimit), 0) << cli->Out() << cli->Err();
    EXPECT_EQ(page.stream, "ended") << page.read;
    EXPECT_EQ(page.RowOf(1).result, "verified") << page.read;
    EXPECT_EQ(page.totals, SummaryWords(cli->Out())) << page.read;
    EXPECT_EQ(page.mark, 1) << "the page was loaded again";
}

// Stop on the page asks first: cancelled, the station goes on; confirmed, it
// stops every unit, ends as an interrupted station does, and records each
// unit interrupted; the page shows it.
TEST(CliStationPage, StopFromThePageEndsTheStation) {
    const TestFolder folder;
    WebDriver browser({folder.Path("browser"), 1280, 800});
    ASSERT_TRUE(browser.Ready()) << browser.Problem();
    const std::vector<std::string> slow{"--fault", "block-ack-late:200,from=2"};
    const Devices devices = StartDevices({slow, slow});
    for (const auto& device : devices) {
        ASSERT_FALSE(device->Port().empty()) << device->Problem();
    }
    // About 40 s a unit: far longer than the test needs to stop them.
    const ImageFile image(200, 260);
    const std::unique_ptr<CliProcess> cli = StartStation(devices, folder, image);
    ASSERT_TRUE(cli->Started());
    const std::string address = AwaitPageAddress(*cli);
    ASSERT_FALSE(address.empty()) << cli->Err();
    ASSERT_TRUE(browser.Navigate(address)) << browser.Problem();
    PageState page = AwaitPage(browser, [](const PageState& shown) {
        return shown.stream == "live" && shown.RowOf(0).state == "sending" &&
               shown.RowOf(1).state == "sending";
    });
    ASSERT_EQ(page.RowOf(1).state, "sending") << page.read;

    const std::optional<std::string> stop = browser.Find("#stop");
    ASSERT_TRUE(stop) << browser.Problem();
    ASSERT_TRUE(browser.Click(*stop)) << browser.Problem();
    const std::optional<std::string> cancel = browser.Find("#stop-cancel");
    ASSERT_TRUE(cancel) << browser.Problem();
    ASSERT_TRUE(AwaitTrue([&] { return browser.Displayed(*cancel); }, seconds(10)));
    ASSERT_TRUE(browser.Click(*cancel)) << browser.Problem();
    EXPECT_FALSE(cli->Wait(milliseconds(1000))) << "cancelled, yet the station ended";

    ASSERT_TRUE(browser.Click(*stop)) << browser.Problem();
    const std::optional<std::string> confirm = browser.Find("#stop-confirm");
    ASSERT_TRUE(confirm) << browser.Problem();
    ASSERT_TRUE(AwaitTrue([&] { return browser.Displayed(*confirm); }, seconds(10)));
    ASSERT_TRUE(browser.Click(*confirm)) << browser.Problem();
    EXPECT_EQ(cli->Wait(seconds(30)), 130) << cli->Out() << cli->Err();

    const std::map<std::string, nlohmann::json> ended = EndedUnits(folder.Path("history.jsonl"));
    ASSERT_EQ(ended.size(), devices.size()) << FileText(folder.Path("history.jsonl"));
    for (const auto& [port, entry] : ended) {
        EXPECT_EQ(entry.value("result", ""), "interrupted") << entry;
    }
    page = AwaitPage(browser, [](const PageState& shown) { return shown.stream == "ended"; });
    EXPECT_EQ(page.stream, "ended") << page.read;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        EXPECT_EQ(page.RowOf(i).result, "interrupted") << page.read;
    }
    EXPECT_EQ(page.totals, SummaryWords(cli->Out())) << page.read;
}

}  // namespace page_test
