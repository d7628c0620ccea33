/*
 * Checks an image file and loads it, turning each failure into a refusal that carries a step and a
 * one-line message. ReadImage runs LookAtImage first, so the kind and size are judged before any
 * content is read, and the read is then capped at the same length limit. A file that passes the
 * look but not the read is reported as changed.
 */
#include "cli/reports/image_door.h"

#include "cli/reports/image_refusal.h"
#include "cli/system/whole_file.h"
#include "firmware/sha256.h"
#include "platform/printable_text.h"

namespace {

ImageRefusal CannotRead(const std::string& path, CFile::Fault fault) {
    return {FailedStep::imageUnreadable, "cannot read the image '" + PrintableText(path) + "': " +
                                             FileFaultClause(fault) + FileFaultAdvice(fault)};
}

ImageRefusal Changed(const std::string& path, const std::string& command) {
    return {FailedStep::imageUnreadable, "cannot read the image '" + PrintableText(path) +
                                             "' whole: it changed while it was read; run " +
                                             command + " again once nothing writes to it"};
}

}  // namespace

std::optional<ImageRefusal> LookAtImage(const std::string& path) {
    const FileLook look = LookAtFile(path);
    if (look.fault != CFile::noFault) {
        return CannotRead(path, look.fault);
    }
    // A file of exactly 16 MiB stops here: it has 65536 blocks, one more than the count can carry.
    if (const std::optional<std::string> refusal = ImageLengthRefusal(look.size)) {
        return ImageRefusal{FailedStep::notAnImage, "a download refuses '" + PrintableText(path) +
                                                        "': " + *refusal + "; choose another file"};
    }
    return std::nullopt;
}

std::optional<ImageRefusal> ReadImage(const std::string& path, const std::string& command,
                                      ImageBytes& image) {
    if (std::optional<ImageRefusal> refusal = LookAtImage(path)) {
        return refusal;
    }
    WholeFile file = ReadWholeFile(path, kLongestDownloadImage);
    switch (file.end) {
        case WholeFile::End::read:
            break;
        case WholeFile::End::cannotRead:
            return CannotRead(path, file.fault);
        case WholeFile::End::tooLong:
        case WholeFile::End::changed:
            // It was short enough a moment ago.
            return Changed(path, command);
    }
    // `image` is written only from here on, so a refused caller finds it untouched. The hash is
    // taken from image.bytes because file.bytes has been moved from.
    image.bytes = std::move(file.bytes);
    image.sha256 = Sha256Hex(image.bytes.data(), image.bytes.size());
    return std::nullopt;
}
