/*
 * Tests and joins paths, creates folders, and reads or replaces whole files, reporting failures
 * through return values and optional reason texts. A read measures the file first and then fills a
 * malloc buffer that passes to the caller. A write goes through a new temporary file beside the
 * target, in the order write, flush, close, rename, folder sync; until the rename the target keeps
 * its old content.
 */
#include "foundation/FileUtils.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#define VNX_HAVE_FSYNC 1
#endif

namespace Tr {

namespace fs = std::filesystem;

namespace {

fs::path toPath(const TString& path)
{
    return fs::path(std::string(path.c_str(), static_cast<std::size_t>(path.length())));
}

// Flushes the C library's buffer and then the kernel's, so the bytes are on
// disk before the file is renamed into place.
bool flushToDisk(std::FILE* file)
{
    if (std::fflush(file) != 0)
        return false;
#ifdef VNX_HAVE_FSYNC
    if (::fsync(::fileno(file)) != 0)
        return false;
#endif
    return true;
}

void syncFolder(const TString& folder)
{
#ifdef VNX_HAVE_FSYNC
    // The folder is opened only to get a descriptor for fsync. A failure is ignored, because the
    // rename has already taken place.
    std::FILE* dir = std::fopen(folder.isEmpty() ? "." : folder.c_str(), "r");
    if (dir != nullptr) {
        ::fsync(::fileno(dir));
        std::fclose(dir);
    }
#else
    (void)folder;
#endif
}

TString parentFolderOf(const TString& path)
{
    int slash = path.lastIndexOfChar('/');
    if (slash < 0)
        return TString();
    if (slash == 0)
        return TString("/");
    return path.substring(0, slash);
}

} // namespace

bool fileExists(const TString& path)
{
    if (path.isEmpty())
        return false;
    std::error_code ec;
    fs::file_status status = fs::status(toPath(path), ec);
    // status follows symbolic links, so a link to a folder counts as a folder here.
    return !ec && fs::exists(status) && !fs::is_directory(status);
}

bool directoryExists(const TString& path)
{
    if (path.isEmpty())
        return false;
    std::error_code ec;
    return fs::is_directory(toPath(path), ec);
}

bool isRootPath(const TString& path)
{
    return path == "/";
}

bool isAbsolutePath(const TString& path)
{
    const char* p = path.c_str();
    // Quotes and low bytes may come in any mixture. NUL is excluded so the scan stops at the end,
    // and the unsigned cast keeps bytes above 127 from comparing as negative and being skipped.
    while (*p == '"' || (*p != '\0' && static_cast<unsigned char>(*p) <= 32))
        ++p;
    return *p == '/';
}

TString makeAbsolutePath(const TString& path, const TString& baseFolder)
{
    if (isAbsolutePath(path) || baseFolder.isEmpty())
        return path;
    if (baseFolder.endsWith("/"))
        return baseFolder + path;
    return baseFolder + "/" + path;
}

TString getCurrentFolder()
{
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    return error ? TString() : TString(folder.string().c_str());
}

TString makeAbsoluteToCurrentFolder(const TString& path)
{
    // Without this an empty path would be joined to the current folder and come back as that
    // folder with a '/' at its end.
    if (path.isEmpty())
        return path;
    return makeAbsolutePath(path, getCurrentFolder());
}

bool createDirectories(const TString& rawPath)
{
    if (rawPath.isEmpty())
        return false;
    // "a/b/" names the same folder as "a/b".
    TString path = rawPath;
    // The length test keeps "/" itself from being cut down to nothing.
    while (path.length() > 1 && path.endsWith("/"))
        path = path.substring(0, path.length() - 1);
    if (isRootPath(path) || directoryExists(path))
        return true;

    int slash = path.lastIndexOfChar('/');
    // The first folder of a relative path must exist already: for "a/b" without "a", the recursion
    // reaches "a" and ends here.
    if (slash < 0)
        return false;
    TString parent = slash == 0 ? TString("/") : path.substring(0, slash);
    // With only "/x" present, "/x/y/z" recurses to "/x/y" and then "/x", which returns true; "y"
    // and "z" are then made on the way back.
    if (!createDirectories(parent))
        return false;

    std::error_code ec;
    fs::create_directory(toPath(path), ec);
    // Someone else may have made it in the meantime: what counts is that it is there.
    return directoryExists(path);
}

char* readWholeFile(const TString& path, std::size_t& size, TString* errorText)
{
    auto fail = [&](const TString& text) -> char* {
        if (errorText != nullptr)
            *errorText = text;
        return nullptr;
    };

    // A folder opens as a stream here but is no file to read.
    if (path.isEmpty() || directoryExists(path))
        return fail("error opening file: : " + path);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return fail("error opening file: : " + path);

    long end = -1;
    // ftell gives -1 on failure and end starts at -1, so the next test covers a failed seek as
    // well as a failed tell.
    if (std::fseek(file, 0, SEEK_END) == 0)
        end = std::ftell(file);
    if (end < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
        std::fclose(file);
        return fail("error reading file into buffer : " + path);
    }
    // The largest size accepted is 2147483646, which still fits the int conversion in the
    // out-of-memory text.
    if (end >= 2147483647L) {
        std::fclose(file);
        return fail("file too large (2GB limit): " + path);
    }

    std::size_t fileSize = static_cast<std::size_t>(end);
    // One byte at least, so an empty file still gives a buffer.
    char* buffer = static_cast<char*>(std::malloc(fileSize > 0 ? fileSize : 1));
    if (buffer == nullptr) {
        std::fclose(file);
        return fail("out of memory (trying to allocate " + TString::fromInt(static_cast<int>(fileSize)) +
                    " bytes).");
    }

    std::size_t got = fileSize > 0 ? std::fread(buffer, 1, fileSize, file) : 0;
    std::fclose(file);
    if (got < fileSize) {
        std::free(buffer);
        return fail("error reading file into buffer : " + path);
    }
    // Set only on success; after a failure the caller's size keeps its former value.
    size = fileSize;
    return buffer;
}

void freeBuffer(void* buffer)
{
    std::free(buffer);
}

bool writeFileAtomically(const TString& path, const void* data, std::size_t size, TString* reason)
{
    auto fail = [reason](const TString& why) {
        if (reason != nullptr)
            *reason = why;
        return false;
    };
    if (path.isEmpty() || path.endsWith("/"))
        return fail("it names no file");
    if (directoryExists(path))
        return fail("it is a folder");
    // Null data with size 0 is accepted and produces an empty file.
    if (data == nullptr && size > 0)
        return fail("nothing to write");

    // Both go into the temporary name: the counter separates calls within this process, the random
    // salt separates processes writing to the same folder.
    static std::atomic<unsigned> counter{0};
    static const unsigned salt = std::random_device{}();

    std::FILE* file = nullptr;
    TString tempPath;
    int openError = 0;
    // Any failed open, not just a name already in use, leads to another name, up to 100 attempts.
    for (int attempt = 0; attempt < 100 && file == nullptr; ++attempt) {
        unsigned n = counter.fetch_add(1);
        tempPath = path + "." + TString::fromHex(static_cast<int>(salt), 8, 8) + TString::fromHex(static_cast<int>(n), 4, 8) +
                   ".tmp";
        // "x": never reuse a file that is already there.
        file = std::fopen(tempPath.c_str(), "wbx");
        // Saved at once, before later library calls can change errno.
        openError = errno;
    }
    if (file == nullptr)
        return fail(TString("no new file can be made in its folder (") + std::strerror(openError) + ")");

    // Keep the permissions of the file being replaced (a private file stays private).
    std::error_code ec;
    fs::file_status old = fs::status(toPath(path), ec);
    if (!ec && fs::is_regular_file(old))
        fs::permissions(toPath(tempPath), old.permissions(), ec);

    // Cleared so an error left from earlier calls is not reported as the write's; a failure that
    // sets none is reported as EIO.
    errno = 0;
    bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
    // The calls stand left of &&, so flushing and closing happen even after a failed write and the
    // stream is released on every path.
    ok = flushToDisk(file) && ok;
    ok = std::fclose(file) == 0 && ok;
    TString why;
    if (!ok)
        why = TString("its content could not be written (") + std::strerror(errno != 0 ? errno : EIO) + ")";
    // Comes after the flush and close, so the target's name never leads to partly written content.
    // Both names are in one folder, which lets rename replace the target in one step.
    if (ok && std::rename(tempPath.c_str(), path.c_str()) != 0) {
        ok = false;
        why = TString("it could not be replaced (") + std::strerror(errno) + ")";
    }
    if (!ok) {
        // The reason text is already built, so remove may change errno without harm.
        std::remove(tempPath.c_str());
        return fail(why);
    }
    // Flushes the folder entry too, so that the rename itself reaches the disk. Its outcome does
    // not alter the result.
    syncFolder(parentFolderOf(path));
    return true;
}

} // namespace Tr
