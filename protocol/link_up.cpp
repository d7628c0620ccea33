#include "protocol/link_up.h"

#include <algorithm>

void WriteToken(CSerialLink& link, const Token& token) {
    for (const std::uint8_t byte : token) {
        link.WriteByte(byte);
    }
}

LinkUpResult LinkUp(CSerialLink& link, std::uint8_t* answer,
                    const std::function<void(LinkUpStep)>& afterStep) {
    const auto done = [&](LinkUpStep step) {
        if (afterStep) {
            afterStep(step);
        }
    };
    {
        // Discovery and the full-speed open are one walk: which ports other
        // programs hold is looked up once for all their opens.
        const PortWalk walk(link.Platform());
        switch (link.FindDevice(BEACON, kDiscoveryBaud)) {
            case SL_OK:
                break;
            case SL_NO_PORTS:
                return LinkUpResult::NoPorts;
            default:
                return LinkUpResult::NoBeacon;
        }
        done(LinkUpStep::FindDevice);
        // A port that cannot be opened here shows up as a missing echo.
        link.Open(link.m_szDevicePort, kLinkBaud);
    }
    done(LinkUpStep::OpenFullSpeed);
    WriteToken(link, kTokenSyn);
    done(LinkUpStep::Greet);
    if (!link.WaitBytes(kAnswerWaitMs, answer, 3) ||
        !std::equal(kTokenSyn.begin(), kTokenSyn.end(), answer)) {
        return LinkUpResult::NoGreeting;
    }
    done(LinkUpStep::CheckEcho);
    link.Platform().PurgeComm(link.m_hComm, kPurgeAll);
    done(LinkUpStep::Purge);
    return LinkUpResult::Linked;
}
