// The note that a download takes the device to an older version, in every
// front end of kelvane-cli (download and station, as text and as JSON), and
// only for an image that is sent: never for one refused before the device is
// woken (here by --sha256), nor for the same or a newer version.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/integration/cli_process.h"
#include "tests/integration/emulator_process.h"
#include "tests/integration/image_file.h"
#include "tests/support/lines.h"

namespace {

enum class FrontEnd { downloadText, downloadJson, stationText, stationJson };

// One image to download and what every front end must make of it. The expectations hold for all
// four, so a row has no column for the front end.
struct ImageCase {
    const char* name;
    // In hundredths: 101 is shown as 1.01.
    std::uint16_t version;  // the device runs 1.02
    bool refused;           // named with another image's --sha256
    // The exit status of the program, for station runs as well as download runs.
    int downloadStatus;
    bool noted;
};

// The versions lie just below, at and just above the device's 102, so a comparison that is off by
// one shows. The last row repeats version 101 with a refusal: only the refusal can then account
// for the missing note.
constexpr ImageCase kImages[] = {
    {"downgrade", 101, false, 0, true},
    {"same", 102, false, 4, false},
    {"upgrade", 103, false, 0, false},
    {"refusedDowngrade", 101, true, 1, false},
};

struct FrontEndCase {
    const char* name;
    FrontEnd frontEnd;
};

// GoogleTest finds this by argument lookup and prints the name in its messages instead of the
// bytes of the struct.
void PrintTo(const FrontEndCase& c, std::ostream* os) {
    *os << c.name;
}

bool IsStation(FrontEnd frontEnd) {
    return frontEnd == FrontEnd::stationText || frontEnd == FrontEnd::stationJson;
}

bool IsJson(FrontEnd frontEnd) {
    return frontEnd == FrontEnd::downloadJson || frontEnd == FrontEnd::stationJson;
}

// The JSON lines of `out` whose event is "downgrade".
std::vector<nlohmann::json> DowngradeEvents(const std::string& out) {
    std::vector<nlohmann::json> events;
    for (const std::string& line : Lines(out)) {
        // With exceptions off, a line that is not JSON gives a discarded value, which is no object
        // and so is passed over.
        const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
        if (event.is_object() && event["event"] == "downgrade") {
            events.push_back(event);
        }
    }
    return events;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // The search goes on one character after each hit, so overlapping ones count too: "aa" is
    // found twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

class CliDowngradeNote : public testing::TestWithParam<FrontEndCase> {};

// Each front end is one test that goes through all the images. A failed ASSERT leaves the whole
// test, so the images after it are not tried; a failed EXPECT lets them run.
TEST_P(CliDowngradeNote, OnlyForAnOlderImageThatIsSent) {
    const FrontEnd frontEnd = GetParam().frontEnd;
    for (const ImageCase& c : kImages) {
        SCOPED_TRACE(c.name);
        // A new emulator for each image: a download changes the version the device holds, and
        // every row counts on 1.02 at its start.
        EmulatorProcess device({});
        ASSERT_FALSE(device.Port().empty()) << device.Problem();
        const ImageFile image(8, c.version);
        std::vector<std::string> args{
            "--port", device.Port(), IsStation(frontEnd) ? "station" : "download", "--history", ""};
        if (IsJson(frontEnd)) {
            args.push_back("--json");
        }
        if (c.refused) {
            // 64 hexadecimal digits are a well-formed SHA-256, so it is the comparison with the
            // image that refuses, not the form of the option.
            args.insert(args.end(), {"--sha256", std::string(64, 'a')});
        }
        args.push_back(image.Path());
        CliProcess cli(args);
        ASSERT_TRUE(cli.Started());
        // A station's unit that ends unconfirmed leaves the station at 4 too.
        EXPECT_EQ(cli.Wait(kRunLimit), c.downloadStatus) << cli.Out() << cli.Err();

        const std::string words = "this downgrades the device from 1.02 to 1.01";
        if (IsJson(frontEnd)) {
            const std::vector<nlohmann::json> events = DowngradeEvents(cli.Out());
            // An ASSERT, since events[0] is read below and must exist.
            ASSERT_EQ(events.size(), c.noted ? 1u : 0u) << cli.Out();
            if (c.noted) {
                EXPECT_EQ(events[0]["version_before"], "1.02") << events[0];
                EXPECT_EQ(events[0]["image_version"], "1.01") << events[0];
                EXPECT_EQ(events[0]["message"], words) << events[0];
                if (IsStation(frontEnd)) {
                    EXPECT_EQ(events[0]["unit_port"], device.Port()) << events[0];
                }
            }
            // With --json the note belongs on standard output alone and must not be said a second
            // time as text.
            EXPECT_EQ(cli.Err().find("downgrade"), std::string::npos) << cli.Err();
        } else {
            const std::string note = IsStation(frontEnd)
                                         ? "station: note: " + device.Port() + ": " + words + "\n"
                                         : "kelvane-cli: note: " + words + "\n";
            // Two counts: the first wants the exact line once, the second finds a further note in
            // other words. The expected line holds "downgrade" once, within "downgrades", so both
            // come to 1.
            EXPECT_EQ(Count(cli.Err(), note), c.noted ? 1u : 0u) << cli.Err();
            EXPECT_EQ(Count(cli.Err(), "downgrade"), c.noted ? 1u : 0u) << cli.Err();
        }
        if (c.refused) {
            // Refused before the device was woken, in the station's words.
            EXPECT_NE(cli.Err().find("' has the SHA-256 "), std::string::npos) << cli.Err();
            EXPECT_NE(cli.Err().find("name the right file, or the right --sha256"),
                      std::string::npos)
                << cli.Err();
            // The emulator says "holds " of an image it has received; without it no download got
            // through.
            EXPECT_EQ(device.Output().find("holds "), std::string::npos) << device.Output();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFrontEnd, CliDowngradeNote,
                         testing::Values(FrontEndCase{"DownloadText", FrontEnd::downloadText},
                                         FrontEndCase{"DownloadJson", FrontEnd::downloadJson},
                                         FrontEndCase{"StationText", FrontEnd::stationText},
                                         FrontEndCase{"StationJson", FrontEnd::stationJson}),
                         [](const testing::TestParamInfo<FrontEndCase>& param) {
                             // This becomes part of the test's name, where GoogleTest takes only
                             // letters, digits and underscores.
                             return std::string(param.param.name);
                         });

}  // namespace
