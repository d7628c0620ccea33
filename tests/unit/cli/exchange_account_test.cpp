// The account of a failed exchange comes from what the host answered, as the
// exchange's record has it; an open that failed says what gives access.

#include "cli/reports/exchange_account.h"

#include <gtest/gtest.h>

#include <string>

#include "cli/reports/open_failure_text.h"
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
        const ExchangeReport report = AccountOfFailure(c.record, "", false);
        EXPECT_EQ(report.failedStep, FailedStep::countRefused);
        EXPECT_EQ(report.message.rfind(c.message, 0), 0u) << report.message;
    }
}

// A walk that found no beacon points to --port only when the user did not
// already name the ports; each port that did not open says what helps it.
TEST(ExchangeAccount, WalkAdviceFitsWhetherThePortsWereNamed) {
    ExchangeRecord silent;
    silent.portsListed = true;
    silent.walk.push_back({"ttyUSB0", {}, "", 1000, false});
    ExchangeRecord held;
    held.portsListed = true;
    held.walk.push_back({"ttyUSB0", OpenFailure(OpenFault::inUse, "", ""), "busy", 0, false});
    struct Case {
        const char* name;
        const ExchangeRecord& record;
        bool portsNamed;
        FailedStep step;
        std::string message;
    };
    const Case cases[] = {
        {"silent, system's ports", silent, false, FailedStep::noBeacon,
         "no device beacon: listened on ttyUSB0 for 1000 ms; check that the device is connected "
         "and powered, and waiting for an update"},
        {"silent, named port", silent, true, FailedStep::noBeacon,
         "no device beacon: listened on ttyUSB0 for 1000 ms; check that the device is connected "
         "to the port named, powered, and waiting for an update"},
        {"held, system's ports", held, false, FailedStep::portsUnavailable,
         "no port could be opened: ttyUSB0 is in use by another program; close that program, or "
         "choose another port; free a port, or name the device's port with --port"},
        {"held, named port", held, true, FailedStep::portsUnavailable,
         "no port could be opened: ttyUSB0 is in use by another program; close that program, or "
         "choose another port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExchangeReport report = AccountOfFailure(c.record, "", c.portsNamed);
        EXPECT_EQ(report.failedStep, c.step);
        EXPECT_EQ(report.message, c.message);
    }
}

// Permission denied: a group to join only where one may; otherwise who may,
// and for a USB adapter the udev rule that gives it to dialout.
TEST(OpenFailureText, PermissionDeniedSaysWhatGivesAccess) {
    OpenFailure byGroup(OpenFault::accessDenied, "", "dialout");
    OpenFailure rootOnly(OpenFault::accessDenied, "", "");
    rootOnly.owner = "root";
    OpenFailure rootOnlyUsb = rootOnly;
    rootOnlyUsb.usbVendor = 0x0403;
    rootOnlyUsb.usbProduct = 0x6001;
    EXPECT_EQ(OpenFailureText("ttyUSB0", byGroup, ""),
              "ttyUSB0: permission denied; the port belongs to the group 'dialout': join it with "
              "'sudo usermod -aG dialout $USER', then log out and in again");
    EXPECT_EQ(OpenFailureText("ttyS1", rootOnly, ""),
              "ttyS1: permission denied; only root may open it; ask whoever administers this "
              "computer for access to the port");
    EXPECT_EQ(
        OpenFailureText("ttyUSB0", rootOnlyUsb, ""),
        "ttyUSB0: permission denied; only root may open it; to let the group dialout open "
        "adapters like this one, put the line 'SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"0403\", "
        "ATTRS{idProduct}==\"6001\", GROUP=\"dialout\", MODE=\"0660\"' into "
        "/etc/udev/rules.d/60-kelvane.rules, run 'sudo udevadm control --reload-rules', plug "
        "the adapter in again, and join the group with 'sudo usermod -aG dialout $USER' "
        "(then log out and in again)");
}

}  // namespace
