/*
 * Keeps certificates as PEM files in one folder, whose path comes from the environment or a
 * built-in default. The constructor is private, so callers go through openForWriting, which checks
 * the folder before handing out a store. add then writes a temporary file beside the target and
 * renames it into place.
 */
#include "preinstall/CertificateStore.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Preinstall {

namespace {

const char* const defaultFolder = "/etc/vnx7/certificates/trustedpublisher";
const char* const folderVariable = "VNX7_CERT_STORE";

// A write may take only part of the text, so the loop resumes at done; one interrupted by a signal
// before writing anything is repeated.
bool writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

} // namespace

CertificateStore::CertificateStore(std::string folder) : folder_(std::move(folder)) {}

std::string CertificateStore::machineFolder()
{
    const char* folder = std::getenv(folderVariable);
    return folder && *folder ? std::string(folder) : std::string(defaultFolder);
}

std::unique_ptr<CertificateStore> CertificateStore::openForWriting(const std::string& folder)
{
    if (folder.empty())
        return nullptr;
    std::error_code error;
    if (!std::filesystem::exists(folder, error)) {
        std::filesystem::create_directories(folder, error);
        if (error)
            return nullptr;
    }
    if (!std::filesystem::is_directory(folder, error))
        return nullptr;
    // Only those who may write the folder may change what the machine trusts.
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return nullptr;
    return std::unique_ptr<CertificateStore>(new CertificateStore(folder));
}

bool CertificateStore::add(const Certificate& certificate)
{
    const std::string name = certificate.fingerprint();
    const std::string text = certificate.pem();
    if (name.empty() || text.empty())
        return false;

    const std::string target = folder_ + "/" + name + ".pem";
    // Being in the same folder keeps the rename within one filesystem, where it replaces the
    // target in a single step.
    std::string temporary = folder_ + "/." + name + ".XXXXXX";
    // mkstemp overwrites the X characters in place, so it needs a writable, NUL-terminated copy;
    // the name it chose is read back afterwards.
    std::vector<char> pattern(temporary.begin(), temporary.end());
    pattern.push_back('\0');
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return false;
    temporary = pattern.data();

    // Everyone may read what the machine trusts; only the owner may change it.
    bool ok = ::fchmod(fd, 0644) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
    // close stands first so that it runs even after a failed step, and its own failure also
    // prevents the rename.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
}

} // namespace Preinstall
