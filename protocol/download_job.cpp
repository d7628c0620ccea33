#include "protocol/download_job.h"

#include <algorithm>
#include <cstdint>

#include "firmware/image_check.h"
#include "firmware/image_layout.h"
#include "framework/win_app.h"
#include "protocol/job_dialog.h"
#include "protocol/job_guard.h"
#include "protocol/link_up.h"
#include "res/resource.h"

namespace {

// Each count header, block index and block goes out at most this often.
constexpr int kMaxSendings = 5;
// Progress positions of the steps before the blocks; block i moves the bar to
// kPosCountHeaderDone + i.
constexpr int kPosChecked = 5;
constexpr int kPosFound = 10;
constexpr int kPosGreeted = 17;
constexpr int kPosLinked = 20;
constexpr int kPosUpdateSent = 25;
constexpr int kPosUpdateAccepted = 30;
constexpr int kPosCountHeaderSent = 35;
constexpr int kPosCountHeaderDone = 40;

// The one buffer of the job: it holds the image's magic, then every answer,
// then each block in turn.
using Buffer = std::uint8_t[kImageBlockSize];

void SetPos(CJobDialog& dialog, std::uint32_t position) {
    dialog.m_progress.SendMessage(PBM_SETPOS, position, 0);
}

void PurgeBoth(CSerialLink& link) {
    link.Platform().PurgeComm(link.m_hComm, kPurgeAll);
}

bool LinkUpWithProgress(CJobDialog& dialog, Buffer& buffer) {
    const auto moveBar = [&](LinkUpStep step) {
        switch (step) {
            case LinkUpStep::FindDevice:
                SetPos(dialog, kPosFound);
                break;
            case LinkUpStep::Greet:
                SetPos(dialog, kPosGreeted);
                break;
            case LinkUpStep::CheckEcho:
                SetPos(dialog, kPosLinked);
                break;
            case LinkUpStep::OpenFullSpeed:
            case LinkUpStep::Purge:
                break;
        }
    };
    // The echo lands on the magic still in the buffer, so an echo that comes
    // in pieces is refused.
    return LinkUp(dialog.m_link, buffer, moveBar) == LinkUpResult::Linked;
}

// The device accepts the update with 'N', 'U', 0x80 and then says "RDY", at
// the start of its answer or after one stray byte.
bool RequestUpdate(CJobDialog& dialog, Buffer& buffer) {
    CSerialLink& link = dialog.m_link;
    std::fill_n(buffer, 3, ' ');
    WriteToken(link, kTokenUfw);
    SetPos(dialog, kPosUpdateSent);
    if (!link.WaitBytes(kAnswerWaitMs, buffer, 3)) {
        return false;
    }
    if (!std::equal(kUpdateAnswer.begin(), kUpdateAnswer.end(), buffer)) {
        link.WriteByte(NAK);
        return false;
    }
    link.WriteByte(ACK);
    std::fill_n(buffer, 3, ' ');
    SetPos(dialog, kPosUpdateAccepted);
    if (!link.WaitBytes(kAnswerWaitMs, buffer, 4)) {
        return false;
    }
    // Bytes a short read did not deliver are spaces and the magic's 'W', so a
    // ready answer split over two reads is refused.
    if (buffer[0] == 'R' && buffer[1] == 'D') {
        return buffer[2] == 'Y';
    }
    return buffer[1] == 'R' && buffer[2] == 'D' && buffer[3] == 'Y';
}

// The device echoes the count header; the host accepts a right echo with ACK
// and refuses a wrong one with NAK. Only missing echoes fail the job here.
bool AgreeBlockCount(CJobDialog& dialog, Buffer& buffer, std::uint32_t blockCount) {
    CSerialLink& link = dialog.m_link;
    std::uint8_t failures = 0;
    for (int attempt = 0; attempt < kMaxSendings; ++attempt) {
        // Bytes the echo does not deliver read as 0: a count of 0 is echoed
        // rightly by a single 0x00.
        std::fill_n(buffer, kImageBlockSize, 0);
        link.WriteByte(0x00);
        link.WriteByte(0x00);
        link.WriteByte(static_cast<std::uint8_t>(blockCount & 0xFF));
        link.WriteByte(static_cast<std::uint8_t>((blockCount >> 8) & 0xFF));
        SetPos(dialog, kPosCountHeaderSent);
        if (!link.WaitBytes(kAnswerWaitMs, buffer, 4)) {
            if (++failures >= kMaxSendings) {
                return false;
            }
            continue;
        }
        const std::uint32_t lead = buffer[0] + 256u * buffer[1];
        const std::uint32_t count = buffer[2] + 256u * buffer[3];
        if (lead == 0 && count == blockCount) {
            link.WriteByte(ACK);
            break;
        }
        ++failures;
        link.WriteByte(NAK);
    }
    // After a fifth wrong echo the exchange goes on all the same; the device's
    // next byte decides.
    SetPos(dialog, kPosCountHeaderDone);
    if (!link.WaitByte(kAnswerWaitMs, buffer) || buffer[0] == NAK) {
        return false;
    }
    PurgeBoth(link);
    return true;
}

// Writes one message (a block index, or a block with its checksum) until the
// device acknowledges it, at most kMaxSendings times. A wait that runs out
// fails at once, without a resend.
template <typename Send>
bool SendUntilAcknowledged(CSerialLink& link, std::uint32_t waitMs, Send send) {
    for (int sending = 0; sending < kMaxSendings; ++sending) {
        send();
        std::uint8_t ack = 0;
        if (!link.WaitByte(waitMs, &ack)) {
            return false;
        }
        if (ack == ACK) {
            return true;
        }
    }
    return false;
}

bool SendBlocks(CJobDialog& dialog, Buffer& buffer, std::uint32_t blockCount) {
    CSerialLink& link = dialog.m_link;
    for (std::uint32_t i = 0; i < blockCount; ++i) {
        const bool indexAccepted = SendUntilAcknowledged(link, kAnswerWaitMs, [&] {
            link.WriteByte(static_cast<std::uint8_t>(i & 0xFF));
            link.WriteByte(static_cast<std::uint8_t>((i >> 8) & 0xFF));
        });
        if (!indexAccepted) {
            return false;
        }
        // A block that does not come whole (another program shortened the file,
        // or the system failed the read) must not reach the device as firmware.
        if (dialog.m_file.Read(buffer, kImageBlockSize) != kImageBlockSize) {
            return false;
        }
        std::uint8_t checksum = 0;
        for (const std::uint8_t byte : buffer) {
            checksum ^= byte;
        }
        const bool blockAccepted = SendUntilAcknowledged(link, kBlockAckWaitMs, [&] {
            link.Write(buffer, kImageBlockSize);
            link.WriteByte(checksum);
        });
        if (!blockAccepted) {
            return false;
        }
        SetPos(dialog, kPosCountHeaderDone + i);
    }
    return true;
}

bool EndExchange(CSerialLink& link, Buffer& buffer) {
    PurgeBoth(link);
    WriteToken(link, kTokenEnd);
    buffer[0] = ' ';
    return link.WaitByte(kAnswerWaitMs, buffer) && buffer[0] == ACK;
}

bool RunExchange(CJobDialog& dialog, Buffer& buffer, std::uint32_t blockCount) {
    return LinkUpWithProgress(dialog, buffer) && RequestUpdate(dialog, buffer) &&
           AgreeBlockCount(dialog, buffer, blockCount) && SendBlocks(dialog, buffer, blockCount) &&
           EndExchange(dialog.m_link, buffer);
}

void EnableButtonsAfterDownload(CJobDialog& dialog) {
    dialog.m_btnStart.EnableWindow(TRUE);
    dialog.m_btnFile.EnableWindow(TRUE);
    dialog.m_btnVersion.EnableWindow(TRUE);
}

void ReportFailure(CJobDialog& dialog) {
    SetPos(dialog, 0);
    AfxMessageBox("Fail Download!");
}

// The whole job, from the image check to the closing step.
UINT Download(CJobDialog& dialog) {
    Buffer buffer = {};
    std::uint32_t blockCount = 0;

    const ImageCheckOutcome outcome =
        CheckImageMagic(dialog.m_file, dialog.m_strFilePath.c_str(), buffer, blockCount);
    if (outcome == IMG_OPEN_FAILED) {
        EnableButtonsAfterDownload(dialog);
        AfxMessageBox("File Open Failed");
        return 0;
    }
    // From 65,536 blocks on, the count header cannot carry the count and the
    // block indices wrap, so the device would write blocks over earlier ones.
    if (outcome != IMG_VALID || blockCount > kMaxDownloadBlockCount) {
        EnableButtonsAfterDownload(dialog);
        dialog.m_file.Close();
        AfxMessageBox("File Incorrect!");
        return 0;
    }

    dialog.m_progress.SetRange32(0, static_cast<int>(blockCount + kPosCountHeaderDone));
    SetPos(dialog, kPosChecked);

    const bool success = RunExchange(dialog, buffer, blockCount);
    if (success) {
        SetPos(dialog, blockCount + kPosCountHeaderDone);
        AfxMessageBox("Success Download!");
    } else {
        ReportFailure(dialog);
    }

    EnableButtonsAfterDownload(dialog);
    dialog.m_file.Close();
    dialog.m_link.Close();
    // The port is closed first: the version query runs its own link-up.
    if (success) {
        dialog.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_READ_VERSION, BN_CLICKED), 0);
    }
    return 0;
}

}  // namespace

UINT DownloadThreadProc(LPVOID param) {
    auto& dialog = *static_cast<CJobDialog*>(param);
    return RunJobGuarded(
        dialog, [&] { return Download(dialog); },
        [&] {
            ReportFailure(dialog);
            EnableButtonsAfterDownload(dialog);
        });
}
