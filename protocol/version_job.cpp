/*
 * Runs the version query on a worker. VersionThreadProc passes QueryVersion to the job guard, and
 * QueryVersion makes at most two attempts, each a whole exchange from the link-up to "END". Its
 * two buffers outlive a failed attempt, so the second one starts with whatever the first left in
 * them.
 */
#include "protocol/version_job.h"

#include <algorithm>
#include <cstdint>

#include "firmware/version.h"
#include "protocol/job_dialog.h"
#include "protocol/job_guard.h"
#include "protocol/link_up.h"
#include "res/resource.h"

namespace {

bool Is(const std::uint8_t* bytes, const Token& token) {
    return std::equal(token.begin(), token.end(), bytes);
}

// One exchange from the beacon to "END". On success the version bytes hold
// what the device sent.
bool RunAttempt(CSerialLink& link, std::uint8_t* answer, std::uint8_t* version) {
    if (LinkUp(link, answer) != LinkUpResult::Linked) {
        return false;
    }
    // The wait can succeed on fewer than three bytes while Is compares all three, so blanks keep
    // older bytes from completing a short answer.
    std::fill_n(answer, 3, ' ');
    WriteToken(link, kTokenVfw);
    if (!link.WaitBytes(kAnswerWaitMs, answer, 3)) {
        return false;
    }
    if (!Is(answer, kTokenDat)) {
        link.WriteByte(NAK);
        return false;
    }
    link.WriteByte(ACK);
    // One byte is enough: the other keeps what the buffer held before.
    if (!link.WaitBytes(kAnswerWaitMs, version, 2)) {
        return false;
    }
    // The echo lets the device confirm the reading: DeviceModel answers ACK only when both bytes
    // match its version, so a misread value fails the attempt instead of being shown.
    link.Write(version, 2);
    answer[0] = ' ';
    if (!link.WaitByte(kAnswerWaitMs, answer) || answer[0] != ACK) {
        return false;
    }
    std::fill_n(answer, 3, ' ');
    WriteToken(link, kTokenEnd);
    return link.WaitByte(kAnswerWaitMs, answer) && answer[0] == ACK;
}

// The buttons come back; "Start" only for a path, which the download job checks.
void EnableButtonsAfterQuery(CJobDialog& dialog) {
    dialog.m_btnFile.EnableWindow(TRUE);
    dialog.m_btnVersion.EnableWindow(TRUE);
    if (!dialog.m_strFilePath.empty()) {
        dialog.m_btnStart.EnableWindow(TRUE);
    }
}

UINT QueryVersion(CJobDialog& dialog) {
    std::uint8_t answer[3] = {};
    std::uint8_t version[2] = {};  // kept between the attempts
    bool retried = false;

    for (;;) {
        if (RunAttempt(dialog.m_link, answer, version)) {
            const std::uint16_t value = VersionFromBytes(version[0], version[1]);
            dialog.SetDlgItemText(IDC_DEVICE_VERSION, IsValidVersion(value)
                                                          ? VersionText(value).c_str()
                                                          : kNoVersionText);
            break;
        }
        if (retried) {
            dialog.SetDlgItemText(IDC_DEVICE_VERSION, kNoVersionText);
            break;
        }
        retried = true;
        // LinkUp finds and opens the port itself, so the second attempt has to start from a closed
        // one.
        dialog.m_link.Close();
    }

    EnableButtonsAfterQuery(dialog);
    dialog.m_link.Close();
    return 0;
}

}  // namespace

UINT VersionThreadProc(LPVOID param) {
    auto& dialog = *static_cast<CJobDialog*>(param);
    return RunJobGuarded(
        dialog, [&] { return QueryVersion(dialog); },
        [&] {
            dialog.SetDlgItemText(IDC_DEVICE_VERSION, kNoVersionText);
            EnableButtonsAfterQuery(dialog);
        });
}
