#include "core/AtomicFile.h"

#include <cerrno>
#include <filesystem>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int kMaxLinkDepth = 40; // as the kernel's own limit for a path walk
constexpr size_t kRandomPartLength = 6;

std::error_code LastError()
{
    return {errno, std::generic_category()};
}

// The file a chain of links ends at (which need not exist yet); the path itself when it
// is no link. A loop gives too_many_symbolic_link_levels.
std::error_code ResolveLinks(const std::string &path, std::string &target)
{
    fs::path current(path);
    for (int depth = 0; depth < kMaxLinkDepth; ++depth) {
        std::error_code ec;
        if (!fs::is_symlink(current, ec)) {
            target = current.string();
            return {};
        }
        fs::path next = fs::read_symlink(current, ec);
        if (ec)
            return ec;
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return std::make_error_code(std::errc::too_many_symbolic_link_levels);
}

std::string TemporaryPrefix(const fs::path &target)
{
    return "." + target.filename().string() + ".";
}

bool IsTemporaryName(std::string_view name, std::string_view prefix)
{
    if (name.size() != prefix.size() + kRandomPartLength || name.substr(0, prefix.size()) != prefix)
        return false;
    for (char c : name.substr(prefix.size())) {
        bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum)
            return false;
    }
    return true;
}

std::error_code WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return LastError();
        if (n == 0)
            return std::make_error_code(std::errc::no_space_on_device);
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

void SyncDirectory(const fs::path &dir)
{
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// What an existing target allows. Sets mode to its permission bits.
std::error_code CheckExistingTarget(const std::string &target, mode_t &mode)
{
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0)
        return errno == ENOENT ? std::error_code() : LastError();
    if (S_ISDIR(st.st_mode))
        return std::make_error_code(std::errc::is_a_directory);
    if (!S_ISREG(st.st_mode))
        return std::make_error_code(std::errc::invalid_argument);
    // A file without any write bit is read-only by the owner's choice; root is held to it too.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return std::make_error_code(std::errc::permission_denied);
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return LastError();
    mode = st.st_mode & 07777;
    return {};
}

// A temporary of our naming, created and locked. The lock tells RemoveStaleTemporaries
// that a live writer owns the file; a cleaner that unlinked the name in the moment
// between creation and lock makes us start over with a new name.
int CreateLockedTemporary(std::string &name, const fs::path &target, std::error_code &ec)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        name = (target.parent_path() / (TemporaryPrefix(target) + "XXXXXX")).string();
        int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) {
            ec = LastError();
            return -1;
        }
        struct stat st {};
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0)
            return fd;
        ::close(fd);
    }
    ec = std::make_error_code(std::errc::device_or_resource_busy);
    return -1;
}

} // namespace

std::error_code WriteFileAtomically(const std::string &path, std::string_view bytes, mode_t newFileMode)
{
    std::string target;
    if (std::error_code ec = ResolveLinks(path, target))
        return ec;
    mode_t mode = newFileMode;
    if (std::error_code ec = CheckExistingTarget(target, mode))
        return ec;

    // Everything that allocates happens before the temporary exists: past that point a
    // failure has to be a system call's, which the steps below report and clean up.
    const fs::path directory = fs::path(target).parent_path();
    std::error_code ec;
    std::string temporary;
    int fd = CreateLockedTemporary(temporary, fs::path(target), ec);
    if (fd < 0)
        return ec;
    if (::fchmod(fd, mode) != 0)
        ec = LastError();
    if (!ec)
        ec = WriteAll(fd, bytes);
    if (!ec && ::fsync(fd) != 0)
        ec = LastError();
    if (!ec && ::rename(temporary.c_str(), target.c_str()) != 0)
        ec = LastError();
    if (ec)
        ::unlink(temporary.c_str());
    ::close(fd); // after the rename: the lock covers the whole life of the temporary name
    if (ec)
        return ec;
    SyncDirectory(directory);
    return {};
}

void RemoveStaleTemporaries(const std::string &path)
{
    std::string target;
    if (ResolveLinks(path, target))
        return;
    fs::path targetPath(target);
    fs::path dir = targetPath.parent_path();
    std::string prefix = TemporaryPrefix(targetPath);
    DIR *stream = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!stream)
        return;
    while (const dirent *entry = ::readdir(stream)) {
        if (!IsTemporaryName(entry->d_name, prefix))
            continue;
        std::string name = (dir / entry->d_name).string();
        int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened {};
        struct stat named {};
        // Only a regular file that no writer holds, and still the one under that name.
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::lstat(name.c_str(), &named) == 0 && named.st_ino == opened.st_ino &&
            named.st_dev == opened.st_dev)
            ::unlink(name.c_str());
        ::close(fd);
    }
    ::closedir(stream);
}
