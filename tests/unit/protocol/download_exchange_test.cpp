// The download's exchange with the device, answer by answer: what the host
// writes and how the job ends when an answer is missing, wrong, split or late.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/firmware/image_files.h"
#include "tests/unit/protocol/download_session.h"

namespace {

constexpr const char* kSuccess = "Success Download!";
constexpr const char* kFailure = "Fail Download!";

std::string Repeat(const std::string& item, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += text.empty() ? item : " " + item;
    }
    return text;
}

struct ExchangeCase {
    std::vector<std::string> faults;
    std::string hostWrites;
    const char* message;
};

// A one-block image, so that every step of the exchange happens once.
TEST(DownloadExchange, EachAnswerMissingWrongSplitOrLate) {
    const std::string header = CountHeaderWrites(1);
    const std::string index = IndexWrites(0);
    const std::string block = "block sum";
    const std::string toHeader = "UFW ACK " + header;
    const std::string toIndex = toHeader + " ACK " + index;
    const std::string toBlock = toIndex + " " + block;
    const std::string whole = toBlock + " END";
    const std::string nakedHeader = header + " NAK";

    const ExchangeCase cases[] = {
        {{}, whole, kSuccess},
        // The greeting's echo lands on the image's magic still in the buffer.
        {{"syn-partial"}, "", kFailure},
        {{"syn-late:250"}, "", kFailure},
        {{"update-answer-missing"}, "UFW", kFailure},
        {{"update-answer-late:50"}, whole, kSuccess},
        {{"update-answer-late:250"}, "UFW", kFailure},
        {{"update-answer-wrong"}, "UFW NAK", kFailure},
        {{"update-answer-split"}, "UFW NAK", kFailure},
        {{"rdy-missing"}, "UFW ACK", kFailure},
        {{"rdy-wrong"}, "UFW ACK", kFailure},
        {{"rdy-split"}, "UFW ACK", kFailure},
        {{"rdy-late:250"}, "UFW ACK", kFailure},
        {{"rdy-stray:0x78"}, whole, kSuccess},
        {{"count-echo-missing,times=4"},
         "UFW ACK " + Repeat(header, 5) + " ACK " + index + " " + block + " END",
         kSuccess},
        {{"count-echo-missing"}, "UFW ACK " + Repeat(header, 5), kFailure},
        {{"count-echo-wrong,times=4"},
         "UFW ACK " + Repeat(nakedHeader, 4) + " " + header + " ACK " + index + " " + block +
             " END",
         kSuccess},
        // A fifth wrong echo ends the attempts without failing; the device,
        // refused, waits for another header and sends nothing.
        {{"count-echo-wrong"}, "UFW ACK " + Repeat(nakedHeader, 5), kFailure},
        {{"count-echo-partial"}, "UFW ACK " + Repeat(nakedHeader, 5), kFailure},
        {{"count-echo-wrong,times=4", "count-echo-missing"},
         "UFW ACK " + Repeat(nakedHeader, 4) + " " + header,
         kFailure},
        {{"after-count-missing"}, toHeader + " ACK", kFailure},
        {{"after-count-nak"}, toHeader + " ACK", kFailure},
        {{"after-count-wrong:0x41"}, whole, kSuccess},
        {{"index-ack-missing"}, toIndex, kFailure},
        {{"index-ack-late:250"}, toIndex, kFailure},
        {{"index-ack-nak,times=4"},
         toHeader + " ACK " + Repeat(index, 5) + " " + block + " END",
         kSuccess},
        {{"index-ack-wrong,times=5"}, toHeader + " ACK " + Repeat(index, 5), kFailure},
        // A block's acknowledgement has 1000 ms; a wait that runs out is not
        // followed by a resend.
        {{"block-ack-missing"}, toBlock, kFailure},
        {{"block-ack-late:900"}, whole, kSuccess},
        {{"block-ack-late:1100"}, toBlock, kFailure},
        {{"block-ack-nak,times=4"}, toIndex + " " + Repeat(block, 5) + " END", kSuccess},
        {{"block-ack-wrong,times=5"}, toIndex + " " + Repeat(block, 5), kFailure},
        {{"end-ack-missing"}, whole, kFailure},
        {{"end-ack-wrong"}, whole, kFailure},
        {{"end-ack-late:250"}, whole, kFailure},
    };
    ImageFolder folder;
    const std::string path = folder.Write("one-block.bin", Image(294, 0x66, 0x00));
    for (const ExchangeCase& c : cases) {
        SCOPED_TRACE(c.faults.empty() ? "no fault" : c.faults.front());
        DownloadSession session(c.faults);
        session.TypePath(path);
        session.PressStartAndRun();
        EXPECT_EQ(session.HostWritesFromUpdate(), c.hostWrites);
        EXPECT_EQ(session.Messages(), std::vector<std::string>{c.message});
        EXPECT_FALSE(session.fileHeldAfterJob);
        EXPECT_EQ(session.openPortsAfterJob, 0);
        EXPECT_TRUE(session.buttonsEnabledAfterJob);
    }
}

// Whatever the device still sends of an earlier answer is dropped before the
// first block and before "END".
TEST(DownloadExchange, PurgesBeforeTheBlocksAndBeforeEnd) {
    ImageFolder folder;
    const std::string path = folder.Write("one-block.bin", Image(294, 0x66, 0x00));
    DownloadSession session;
    session.TypePath(path);
    session.PressStartAndRun();
    EXPECT_EQ(session.HostWritesFromUpdate(true),
              "UFW ACK 00 00 01 00 ACK purge 00 00 block sum purge END");
}

// What the user sees from "Start" to the end: the buttons come back only
// after the report is dismissed.
TEST(DownloadExchange, ReportsBeforeEnablingTheButtons) {
    ImageFolder folder;
    const std::string path = folder.Write("empty.bin", Image(0, 0x66, 0x00));
    DownloadSession session({"silent"});
    session.TypePath(path);
    session.PressStartAndRun();
    EXPECT_EQ(session.EventsAfterStart(),
              (std::vector<std::string>{
                  "enabled 1002 off", "enabled 1000 off", "enabled 1007 off",
                  "range 1003 0,40 (worker)", "pos 1003 5 (worker)", "pos 1003 0 (worker)",
                  "message \"Fail Download!\" (worker)", "enabled 1002 on (worker)",
                  "enabled 1000 on (worker)", "enabled 1007 on (worker)", "ended 2"}));
    EXPECT_EQ(session.openPortsAfterJob, 0);
}

}  // namespace
