#include "cli/commands/image_snapshot.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "cli/system/private_folder.h"
#include "cli/system/whole_file.h"
#include "firmware/image_facts.h"
#include "firmware/sha256.h"

ImageSnapshot::ImageSnapshot(const std::string& image) {
    // An image the dialog will refuse is not sent: it needs no copy.
    std::string bytes;
    if (ReadImageFacts(image.c_str()).outcome != IMG_VALID || !ReadWholeFile(image, bytes)) {
        return;
    }
    m_sha256 = Sha256Hex(bytes.data(), bytes.size());
    m_folder = MakePrivateFolder("download", m_problem);
    if (m_folder.empty()) {
        return;
    }
    // The dialog takes an image by its name's extension: the copy keeps the name.
    const std::filesystem::path copy =
        std::filesystem::path(m_folder) / std::filesystem::path(image).filename();
    std::ofstream out(copy, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        m_problem = "cannot write '" + copy.string() + "'";
        return;
    }
    m_copy = copy.string();
}

ImageSnapshot::~ImageSnapshot() {
    if (!m_folder.empty()) {
        std::error_code error;
        std::filesystem::remove_all(m_folder, error);
    }
}

std::string FileSha256(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return "";
    }
    Sha256 hash;
    char chunk[65536];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        hash.Add(chunk, static_cast<std::size_t>(in.gcount()));
    }
    return in.bad() ? "" : ToHex(hash.Finish());
}
