// The account of a failed exchange comes from what the host answered, as the
// exchange's record has it.

#include "cli/exchange_account.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/exchange_record.h"

namespace {

// A download that reached the device's verdict on the block count.
ExchangeRecord AtTheCountsVerdict(int headers, int wrongEchoes, bool agreed) {
    ExchangeRecord record;
    record.portsListed = true;
    record.devicePort = "COM2";
    record.download = true;
    record.stage = ExchangeStage::countVerdict;
    record.blockCount = 4;
    record.countHeaders = headers;
    record.countWrongEchoes = wrongEchoes;
    record.countAgreed = agreed;
    return record;
}

TEST(ExchangeAccount, ACountIsAgreedOnlyWhenTheHostTookAnEcho) {
    struct Case {
        const char* name;
        ExchangeRecord record;
        std::string message;
    };
    const Case cases[] = {
        // Four echoes missing, then a wrong fifth that the host refused (NAK).
        {"missing then wrong", AtTheCountsVerdict(5, 1, false),
         "the device on COM2 did not take the block count: 5 count headers sent, 4 not echoed, "
         "1 echoed wrong; "},
        {"agreed, then silence", AtTheCountsVerdict(2, 1, true),
         "the device on COM2 did not answer after the block count was agreed; "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExchangeReport report = AccountOfFailure(c.record, "");
        EXPECT_EQ(report.failedStep, FailedStep::countRefused);
        EXPECT_EQ(report.message.rfind(c.message, 0), 0u) << report.message;
    }
}

}  // namespace
