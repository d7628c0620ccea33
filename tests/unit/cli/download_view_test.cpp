// What kelvane-cli download shows of the dialog's events: versions and
// messages on standard output, progress on standard error as lines or a bar,
// or everything as JSON lines. The events are played as the download job
// raises them, on a clock the test moves.

#include "cli/reports/download_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "res/resource.h"
#include "tests/support/lines.h"

// Shown by name where a case is listed or fails; beside the enum's class, where
// the test framework's printer looks for it.
void PrintTo(DownloadView::Style style, std::ostream* os) {
    switch (style) {
        case DownloadView::Style::bar:
            *os << "bar";
            break;
        case DownloadView::Style::lines:
            *os << "lines";
            break;
        case DownloadView::Style::json:
            *os << "json";
            break;
    }
}

namespace {

using Kind = UiEvent::Kind;

// One download as the dialog shows it: the device's and the image's versions,
// the job's range and positions, its message box, and the version read after
// a success.
class Download {
  public:
    explicit Download(DownloadView::Style style, int columns = 80)
        : m_view(
              style, out, err, [this] { return now; }, [columns] { return columns; }) {}

    void Versions() {
        Show(Kind::Text, IDC_DEVICE_VERSION, "1.02");
        Show(Kind::Text, IDC_FILE_VERSION, "1.03");
    }
    // The job's range: the block count plus 40.
    void Range(int blocks) {
        m_blocks = blocks;
        UiEvent range = Event(Kind::ProgressRange, IDC_PROGRESS);
        range.value2 = blocks + 40;
        m_view.Show(range);
    }
    // The range, then the positions of the link-up and the agreed block count.
    void Start(int blocks) {
        Range(blocks);
        for (const int position : {5, 10, 17, 20, 25, 30, 35, 40}) {
            Position(position);
        }
    }
    // Blocks [first, last) acknowledged, each one secondsEach after the one
    // before, each in a batch of its own (the UI thread settles after each).
    void Blocks(int first, int last, double secondsEach = 0) {
        for (int i = first; i < last; ++i) {
            now += secondsEach;
            Position(40 + i);
            m_view.Settle();
        }
    }
    // Blocks [first, last) acknowledged, all in one batch: not settled.
    void Batch(int first, int last) {
        for (int i = first; i < last; ++i) {
            Position(40 + i);
        }
    }
    void Settle() { m_view.Settle(); }
    void Succeed() {
        Position(m_blocks + 40);
        Show(Kind::MessageBox, 0, "Success Download!");
        Show(Kind::Text, IDC_DEVICE_VERSION, "1.03");
    }
    void Fail() {
        Position(0);
        Show(Kind::MessageBox, 0, "Fail Download!");
    }
    // The dialog ends, as Ctrl-C ends it mid-download.
    void End() { m_view.Show(Event(Kind::Ended, 0)); }
    void FinishLine() { m_view.FinishLine(); }
    void Position(int position) {
        UiEvent event = Event(Kind::ProgressPos, IDC_PROGRESS);
        event.value = position;
        m_view.Show(event);
    }
    bool Succeeded() const { return m_view.Succeeded(); }

    std::ostringstream out;
    std::ostringstream err;
    double now = 0;

  private:
    static UiEvent Event(Kind kind, UINT id, const std::string& text = "") {
        UiEvent event;
        event.kind = kind;
        event.id = id;
        event.text = text;
        return event;
    }
    void Show(Kind kind, UINT id, const std::string& text) { m_view.Show(Event(kind, id, text)); }

    DownloadView m_view;
    int m_blocks = 0;
};

const std::vector<std::string> kLinkUpLines = {
    "download: finding the device",     "download: device found and woken",
    "download: greeting the device",    "download: device greeted",
    "download: update requested",       "download: device ready",
    "download: sending the block count"};

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(DownloadViewLines, EachPhaseAndEveryTenPercentOnALineOfItsOwn) {
    Download download(DownloadView::Style::lines);
    download.Versions();
    download.Start(20);
    download.Blocks(0, 20);
    download.Succeed();

    EXPECT_TRUE(download.Succeeded());
    EXPECT_EQ(Lines(download.out.str()),
              (std::vector<std::string>{"device version: 1.02", "image version: 1.03",
                                        "Success Download!", "device version: 1.03"}));
    EXPECT_EQ(
        Lines(download.err.str()),
        Concat(kLinkUpLines, {"download: sending 20 blocks", "download: 0% (1 of 20 blocks)",
                              "download: 10% (2 of 20 blocks)", "download: 20% (4 of 20 blocks)",
                              "download: 30% (6 of 20 blocks)", "download: 40% (8 of 20 blocks)",
                              "download: 50% (10 of 20 blocks)", "download: 60% (12 of 20 blocks)",
                              "download: 70% (14 of 20 blocks)", "download: 80% (16 of 20 blocks)",
                              "download: 90% (18 of 20 blocks)", "download: 100% (20 of 20 blocks)",
                              "download: done"}));
    EXPECT_EQ(download.err.str().find('\r'), std::string::npos);
}

TEST(DownloadViewLines, FailureShowsTheBarBackAtZeroThenTheMessage) {
    Download download(DownloadView::Style::lines);
    download.Versions();
    download.Start(20);
    download.Blocks(0, 3);
    download.Fail();

    EXPECT_FALSE(download.Succeeded());
    EXPECT_EQ(download.out.str(), "device version: 1.02\nimage version: 1.03\nFail Download!\n");
    const std::vector<std::string> err = Lines(download.err.str());
    ASSERT_GE(err.size(), 2u);
    EXPECT_EQ(err[err.size() - 2], "download: 10% (2 of 20 blocks)");
    EXPECT_EQ(err.back(), "download: failed");
}

TEST(DownloadViewLines, FailureBeforeTheBlocksSaysHowFarItGot) {
    Download download(DownloadView::Style::lines);
    download.Range(20);
    download.Position(5);
    download.Position(10);
    download.Fail();
    EXPECT_EQ(Lines(download.err.str()),
              (std::vector<std::string>{"download: finding the device",
                                        "download: device found and woken", "download: failed"}));
    EXPECT_EQ(download.out.str(), "Fail Download!\n");
}

// From 65,496 blocks on the bar's maximum needs more than 16 bits; the count,
// the range and the end are still told right.
TEST(DownloadViewLines, CountsTheBlocksOfTheLargestImages) {
    for (const int blocks : {65495, 65496, 65535}) {
        SCOPED_TRACE(blocks);
        Download download(DownloadView::Style::lines);
        download.Start(blocks);
        download.Blocks(0, blocks);
        download.Succeed();
        const std::vector<std::string> err = Lines(download.err.str());
        ASSERT_GT(err.size(), kLinkUpLines.size() + 2);
        const std::string count = std::to_string(blocks);
        EXPECT_EQ(err[kLinkUpLines.size()], "download: sending " + count + " blocks");
        EXPECT_EQ(err[err.size() - 2], "download: 100% (" + count + " of " + count + " blocks)");
        EXPECT_EQ(err.back(), "download: done");

        Download json(DownloadView::Style::json);
        json.Start(blocks);
        const nlohmann::json first = nlohmann::json::parse(Lines(json.out.str()).at(0));
        EXPECT_EQ(first["range"], blocks + 40);
        EXPECT_EQ(first["blocks"], blocks);
    }
}

TEST(DownloadViewJson, EveryChangeIsOneObjectALineOnStandardOutput) {
    Download download(DownloadView::Style::json);
    download.Versions();
    download.Start(3);
    download.Blocks(0, 3);
    download.Succeed();

    EXPECT_EQ(download.err.str(), "");
    std::vector<nlohmann::json> events;
    for (const std::string& line : Lines(download.out.str())) {
        events.push_back(nlohmann::json::parse(line, nullptr, false));
        ASSERT_TRUE(events.back().is_object()) << line;
    }
    ASSERT_EQ(events.size(), 2u + 8 + 3 + 1 + 2) << download.out.str();
    EXPECT_EQ(events[0], nlohmann::json({{"event", "device_version"}, {"version", "1.02"}}));
    EXPECT_EQ(events[1], nlohmann::json({{"event", "image_version"}, {"version", "1.03"}}));
    EXPECT_EQ(events[2], nlohmann::json({{"event", "progress"},
                                         {"phase", "finding the device"},
                                         {"position", 5},
                                         {"range", 43},
                                         {"blocks_sent", 0},
                                         {"blocks", 3}}));
    // One object a block, then the end.
    for (int sent = 1; sent <= 3; ++sent) {
        const nlohmann::json& block = events[9 + sent];
        EXPECT_EQ(block["blocks_sent"], sent) << block;
        EXPECT_EQ(block["position"], 39 + sent) << block;
    }
    EXPECT_EQ(events[13]["phase"], "done");
    EXPECT_EQ(events[13]["blocks_sent"], 3);
    EXPECT_EQ(events[14], nlohmann::json({{"event", "message"}, {"text", "Success Download!"}}));
    EXPECT_EQ(events[15], nlohmann::json({{"event", "device_version"}, {"version", "1.03"}}));
}

// Positions reach the view in batches; the blocks of one come out as one
// object with the latest count, before whatever is shown next.
TEST(DownloadViewJson, ABatchOfBlocksIsOneObjectWithTheLatestCount) {
    Download download(DownloadView::Style::json);
    download.Start(6);
    const std::size_t beforeBlocks = Lines(download.out.str()).size();
    download.Batch(0, 3);
    download.Settle();
    download.Settle();  // nothing more held: nothing written
    download.Batch(3, 5);
    download.Fail();
    std::vector<nlohmann::json> events;
    for (const std::string& line : Lines(download.out.str())) {
        events.push_back(nlohmann::json::parse(line));
    }
    ASSERT_EQ(events.size(), beforeBlocks + 4) << download.out.str();
    const nlohmann::json& first = events[beforeBlocks];
    EXPECT_EQ(first["blocks_sent"], 3) << first;
    EXPECT_EQ(first["position"], 42) << first;
    const nlohmann::json& second = events[beforeBlocks + 1];
    EXPECT_EQ(second["blocks_sent"], 5) << second;
    EXPECT_EQ(second["phase"], "80% (5 of 6 blocks)") << second;
    EXPECT_EQ(events[beforeBlocks + 2]["phase"], "failed");
    EXPECT_EQ(events[beforeBlocks + 3],
              nlohmann::json({{"event", "message"}, {"text", "Fail Download!"}}));
}

// The bar line as it is drawn on the 80 columns the tests give the view:
// carriage return first, padded to the 77th column (the last three stay empty).
std::string BarLine(const std::string& text) {
    return "\r" + text + std::string(77 - text.size(), ' ');
}

TEST(DownloadViewBar, RedrawsOneLineInPlaceWithCountPercentRateAndTimeLeft) {
    Download download(DownloadView::Style::bar);
    download.Start(10);
    const std::string beforeBlocks = download.err.str();
    // The first block took no time on the clock: no rate yet.
    download.Blocks(0, 1);
    EXPECT_EQ(download.err.str().substr(beforeBlocks.size()),
              BarLine("[###...........................] 1/10 blocks 10%"));

    // Five blocks of 256 bytes in 1.28 s: 1,000 bytes a second, 1.28 s to go.
    download.Blocks(1, 5, 0.32);
    const std::string afterFive = download.err.str();
    EXPECT_EQ(afterFive.substr(afterFive.rfind('\r')),
              BarLine("[###############...............] 5/10 blocks 50%  1.0 kB/s  0:01 left"));
    download.Blocks(5, 10, 0.256);
    download.Succeed();

    const std::string err = download.err.str();
    // The phases before the blocks are lines; from the first block on, only the bar.
    EXPECT_EQ(Lines(beforeBlocks), Concat(kLinkUpLines, {"download: sending 10 blocks"}));
    const std::string bar = err.substr(beforeBlocks.size());
    const std::string end = "\ndownload: done\n";
    EXPECT_EQ(bar.find('\n'), bar.size() - end.size()) << bar;
    EXPECT_EQ(
        bar.substr(bar.rfind('\r')),
        BarLine("[##############################] 10/10 blocks 100%  1.0 kB/s  0:00 left") + end);
}

TEST(DownloadViewBar, TimeLeftCountsMinutes) {
    Download download(DownloadView::Style::bar);
    download.Start(1000);
    // One block in 2.56 s: 100 bytes a second, 999 blocks (2,557 s) to go.
    download.Blocks(0, 1, 2.56);
    const std::string err = download.err.str();
    EXPECT_EQ(err.substr(err.rfind('\r')),
              BarLine("[..............................] 1/1000 blocks 0%  0.1 kB/s  42:37 left"));
}

// Progress that came faster than the line can carry (a clock that jumped, lines
// read at once) shows the line's own speed at most.
TEST(DownloadViewBar, NoSpeedAboveTheLine) {
    Download download(DownloadView::Style::bar);
    download.Start(1000);
    download.Blocks(0, 200, 0.01);
    const std::string err = download.err.str();
    EXPECT_NE(err.substr(err.rfind('\r')).find(" 11.4 kB/s "), std::string::npos) << err;
}

TEST(DownloadViewBar, FailureEndsTheBarsLineBeforeTheMessage) {
    Download download(DownloadView::Style::bar);
    download.Start(10);
    download.Blocks(0, 4);
    download.Fail();
    EXPECT_EQ(download.err.str().back(), '\n');
    EXPECT_EQ(download.out.str(), "Fail Download!\n");
    EXPECT_FALSE(download.Succeeded());
}

// The bar at 5 of 10 blocks, 1.0 kB/s and 0:01 left, on a terminal this wide.
struct WidthCase {
    const char* name;
    int columns;  // 0: the terminal does not tell
    const char* line;
};

// Shown by name where a case is listed or fails.
void PrintTo(const WidthCase& c, std::ostream* os) {
    *os << c.name;
}

class DownloadViewBarWidth : public testing::TestWithParam<WidthCase> {};

TEST_P(DownloadViewBarWidth, FitsTheTerminalDroppingTheGraphicThenTheRate) {
    const WidthCase& c = GetParam();
    Download download(DownloadView::Style::bar, c.columns);
    download.Start(10);
    const std::size_t beforeBlocks = download.err.str().size();
    download.Blocks(0, 5, 0.256);

    const std::size_t room = std::max((c.columns == 0 ? 80 : c.columns) - 3, 0);
    const std::string bar = download.err.str().substr(beforeBlocks);
    // Every redraw fills the line up to three columns before its end, never further.
    for (std::size_t at = bar.find('\r'); at != std::string::npos; at = bar.find('\r', at + 1)) {
        const std::size_t next = bar.find('\r', at + 1);
        const std::size_t end = next == std::string::npos ? bar.size() : next;
        EXPECT_EQ(end - at - 1, room) << bar.substr(at, end - at);
    }
    const std::string last = bar.substr(bar.rfind('\r') + 1);
    EXPECT_EQ(last.substr(0, last.find_last_not_of(' ') + 1), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, DownloadViewBarWidth,
    testing::Values(
        WidthCase{"Wide", 120,
                  "[###############...............] 5/10 blocks 50%  1.0 kB/s  0:01 left"},
        WidthCase{"WidthUnknown", 0,
                  "[###############...............] 5/10 blocks 50%  1.0 kB/s  0:01 left"},
        WidthCase{"NarrowerGraphic", 60,
                  "[#########.........] 5/10 blocks 50%  1.0 kB/s  0:01 left"},
        WidthCase{"NarrowestGraphic", 52, "[#####.....] 5/10 blocks 50%  1.0 kB/s  0:01 left"},
        WidthCase{"NoGraphic", 51, "5/10 blocks 50%  1.0 kB/s  0:01 left"},
        WidthCase{"NoGraphicJustFits", 39, "5/10 blocks 50%  1.0 kB/s  0:01 left"},
        WidthCase{"NoRate", 38, "5/10 blocks 50%  0:01 left"},
        WidthCase{"CountsAlone", 28, "5/10 blocks 50%"}, WidthCase{"CountsCut", 12, "5/10 bloc"},
        WidthCase{"OneColumn", 1, ""}),
    [](const testing::TestParamInfo<WidthCase>& param) { return std::string(param.param.name); });

TEST(DownloadViewBar, FinishLineEndsADrawnBarOnce) {
    Download download(DownloadView::Style::bar);
    download.Start(10);
    download.Blocks(0, 4);
    download.FinishLine();
    download.FinishLine();
    const std::string err = download.err.str();
    EXPECT_EQ(err.substr(err.rfind('\r')),
              BarLine("[############..................] 4/10 blocks 40%") + "\n");
}

TEST(DownloadViewBar, FinishLineWritesNothingWhenNoBarIsDrawn) {
    for (const DownloadView::Style style :
         {DownloadView::Style::bar, DownloadView::Style::lines, DownloadView::Style::json}) {
        Download download(style);
        download.Start(10);  // the phases before the blocks are lines of their own
        const std::string before = download.err.str() + download.out.str();
        download.FinishLine();
        EXPECT_EQ(download.err.str() + download.out.str(), before);
    }
}

// Ctrl-C closes the dialog mid-download: the bar's line ends there, and what the
// cancelled job and the program write next starts on lines of their own.
TEST(DownloadViewBar, TheDialogsEndEndsTheBarsLine) {
    Download download(DownloadView::Style::bar);
    download.Start(10);
    download.Blocks(0, 4, 0.256);
    download.End();
    EXPECT_EQ(download.err.str().back(), '\n');
    // The cancelled job still sets a block's position, then puts the bar back.
    download.Blocks(4, 5);
    download.Position(0);
    download.FinishLine();
    const std::vector<std::string> err = Lines(download.err.str());
    ASSERT_GE(err.size(), 2u);
    const std::string& bar = err[err.size() - 2];
    EXPECT_EQ(bar.substr(bar.rfind('\r')),
              BarLine("[############..................] 4/10 blocks 40%  1.0 kB/s  0:02 left"));
    EXPECT_EQ(err.back(), "download: failed");
}

class DownloadViewNoBlocks : public testing::TestWithParam<DownloadView::Style> {};

// An image of the trailer alone: the range is 40 and the position after the
// count header is already the end.
TEST_P(DownloadViewNoBlocks, GoesStraightFromTheCountToDone) {
    Download download(GetParam());
    download.Start(0);
    download.Succeed();
    EXPECT_TRUE(download.Succeeded());
    const std::string progress =
        GetParam() == DownloadView::Style::json ? download.out.str() : download.err.str();
    EXPECT_EQ(progress.find('\r'), std::string::npos) << progress;
    EXPECT_EQ(progress.find('%'), std::string::npos) << progress;
    std::vector<std::string> phases;
    for (const std::string& line : Lines(progress)) {
        if (GetParam() != DownloadView::Style::json) {
            phases.push_back(line);
            continue;
        }
        const nlohmann::json event = nlohmann::json::parse(line);
        if (event["event"] == "progress") {
            phases.push_back("download: " + event["phase"].get<std::string>());
            EXPECT_EQ(event["blocks"], 0) << line;
        }
    }
    EXPECT_EQ(phases, Concat(kLinkUpLines, {"download: sending 0 blocks", "download: done"}));
}

INSTANTIATE_TEST_SUITE_P(EachStyle, DownloadViewNoBlocks,
                         testing::Values(DownloadView::Style::lines, DownloadView::Style::bar,
                                         DownloadView::Style::json),
                         [](const testing::TestParamInfo<DownloadView::Style>& param) {
                             return testing::PrintToString(param.param);
                         });

}  // namespace
