/*
 * Makes a repeatable test image from a version and a block count, and writes it to a regular file.
 * A write that fails partway leaves no file behind.
 */
#include "tools/test_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "firmware/image_layout.h"

std::vector<std::uint8_t> MakeTestImage(std::uint16_t version, std::uint32_t blocks) {
    std::vector<std::uint8_t> image(std::size_t{blocks} * kImageBlockSize);
    // Needs at least one block: with none, the unsigned subtraction would wrap.
    const std::size_t payload = image.size() - kImageTrailerSize;
    // xorshift32 from a fixed seed: no two blocks alike, and the same every time.
    std::uint32_t state = 0x7730u;
    for (std::size_t i = 0; i < payload; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        image[i] = static_cast<std::uint8_t>(state);
    }
    // Low byte first: version 0x0103 is stored as 03 01, with the magic right behind it.
    image[payload] = static_cast<std::uint8_t>(version & 0xFF);
    image[payload + 1] = static_cast<std::uint8_t>(version >> 8);
    std::memcpy(&image[payload + 2], kImageMagic.data(), kImageMagic.size());
    return image;
}

bool WriteTestImage(const std::string& path, const std::vector<std::uint8_t>& image,
                    std::string* error) {
    const std::string cannot = "cannot write the image '" + path + "': ";
    // A FIFO or a device in the image's place would take the bytes, or hold the
    // writer up, instead of keeping them.
    struct stat before {};
    if (stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) {
        *error = cannot + "it is not a regular file; name a new file";
        return false;
    }
    // Without O_TRUNC, since the path may have changed since the stat: nothing is emptied until
    // fstat has confirmed a regular file. O_NONBLOCK keeps a FIFO without a reader from blocking
    // the open.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = cannot + std::strerror(errno);
        return false;
    }
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        close(fd);
        *error = cannot + "it is not a regular file; name a new file";
        return false;
    }
    int failure = ftruncate(fd, 0) == 0 ? 0 : errno;
    for (std::size_t done = 0; failure == 0 && done < image.size();) {
        const ssize_t n = write(fd, image.data() + done, image.size() - done);
        if (n < 0) {
            // An interrupted write leaves `done` as it was, so the same range is tried again;
            // another error ends the loop.
            failure = errno == EINTR ? 0 : errno;
            continue;
        }
        done += static_cast<std::size_t>(n);
    }
    // Closing can report a write error too, but an earlier failure keeps its reason.
    if (close(fd) != 0 && failure == 0) {
        failure = errno;
    }
    if (failure != 0) {
        // This also removes a file that existed before, as its old content went with the
        // truncation.
        unlink(path.c_str());
        *error = cannot + std::strerror(failure) + "; the file is removed";
        return false;
    }
    return true;
}
