#include "measurement_files/file_replacement.hpp"

#include "quavel_json_common/json_common/logging/error_factory.hpp"

#include <fmt/format.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <random>
#include <string_view>
#include <system_error>
#include <vector>

namespace quavel::QXml {

namespace {

// As many links as the system itself follows in one path.
constexpr int kMaxSymlinks = 40;
// Names already taken before a save gives up; with 62^6 random names only a broken random
// source (or a test) ever takes more than one.
constexpr int kMaxNameAttempts = 100;
constexpr std::size_t kSuffixLength = 6;

ErrorObject openError(const std::string& pathText) {
    return ErrorFactory::makeError<ErrorCodeEnum::FILE_COULD_NOT_BE_OPENED>(
        pathText, std::string("could not open the file for writing"));
}

ErrorObject writeError(const std::string& pathText, std::string reason) {
    return ErrorFactory::makeError<ErrorCodeEnum::FILE_COULD_NOT_BE_WRITTEN>(pathText, std::move(reason));
}

std::string errnoText(int error) { return std::generic_category().message(error); }

class Descriptor {
public:
    explicit Descriptor(int fd = -1) noexcept : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const noexcept { return fd_; }
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

bool sameFile(const struct stat& a, const struct stat& b) noexcept {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Follows symbolic links in the last component of `path`; the directories on the way the system
// resolves itself. 0, or the errno that opening the path would give.
int followLinks(std::filesystem::path& path, struct stat& status, bool& exists) {
    for (int followed = 0;; ++followed) {
        if (::lstat(path.c_str(), &status) != 0) {
            exists = false;
            return errno == ENOENT ? 0 : errno;
        }
        if (!S_ISLNK(status.st_mode)) {
            exists = true;
            return 0;
        }
        if (followed == kMaxSymlinks) return ELOOP;
        std::error_code ec;
        std::filesystem::path link = std::filesystem::read_symlink(path, ec);
        if (ec) return ec.value();
        path = link.is_absolute() ? link : path.parent_path() / link;
    }
}

std::string randomSuffix() {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator = [] {
        std::uint64_t seed = 0;
        try {
            std::random_device device;
            seed = (static_cast<std::uint64_t>(device()) << 32) ^ device();
        } catch (const std::exception&) {
        }
        // Without an entropy source, time and process still keep processes and threads apart.
        seed ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        seed ^= static_cast<std::uint64_t>(::getpid()) << 40;
        seed ^= reinterpret_cast<std::uintptr_t>(&seed);
        return std::mt19937_64(seed);
    }();
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string suffix(kSuffixLength, '\0');
    for (char& c : suffix) c = alphabet[pick(generator)];
    return suffix;
}

// Removes the temporary files of this target that no save holds locked: an ended save either
// renamed or removed its own, so these are left over from a crash.
void removeStaleTemporaries(int directory, const std::string& prefix) {
    std::vector<std::string> candidates;
    {
        const int scan = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (scan < 0) return;
        DIR* listing = ::fdopendir(scan);
        if (listing == nullptr) {
            ::close(scan);
            return;
        }
        while (const dirent* entry = ::readdir(listing)) {
            const std::string_view name(entry->d_name);
            if (name.size() == prefix.size() + kSuffixLength && name.starts_with(prefix)) {
                candidates.emplace_back(name);
            }
        }
        ::closedir(listing);
    }
    for (const std::string& name : candidates) {
        // A leftover has its target's mode, which may allow writing only; writable it is, as
        // only a writable target is ever saved.
        constexpr int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
        Descriptor fd(::openat(directory, name.c_str(), O_RDONLY | flags));
        if (fd.get() < 0 && errno == EACCES) fd.reset(::openat(directory, name.c_str(), O_WRONLY | flags));
        if (fd.get() < 0) continue;
        struct stat opened {};
        struct stat named {};
        if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a save is writing it
        // Still the file that was locked, not one a new save just made under the same name.
        if (::fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(opened, named)) continue;
        ::unlinkat(directory, name.c_str(), 0);
    }
}

}  // namespace

std::string temporaryNamePrefix(const std::string& fileName) {
    // FNV-1a: the same for every process and build, which std::hash is not.
    std::uint32_t hash = 2166136261u;
    for (const unsigned char c : fileName) {
        hash ^= c;
        hash *= 16777619u;
    }
    return fmt::format(".qx-{:08x}-", hash);
}

ErrorObject replaceFile(const std::filesystem::path& path, const FileContentWriter& write,
                        const TemporarySuffixSource& suffixes) {
    const std::string pathText = path.string();

    const std::filesystem::path parent = path.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        const bool exists = std::filesystem::exists(parent, ec);
        if (!ec && !exists) std::filesystem::create_directories(parent, ec);
        if (ec) return writeError(pathText, ec.message());
    }

    std::filesystem::path target = path;
    struct stat existing {};
    bool exists = false;
    if (followLinks(target, existing, exists) != 0) return openError(pathText);
    const std::string name = target.filename().string();
    if (name.empty() || name == "." || name == ".." || (exists && S_ISDIR(existing.st_mode))) {
        return writeError(pathText, errnoText(EISDIR));
    }
    // The rename needs only the directory's permission; the file's own decides, as for an open.
    if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return openError(pathText);

    const std::filesystem::path directoryPath = target.has_parent_path() ? target.parent_path() : ".";
    bool listable = true;
    Descriptor directory(::open(directoryPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0 && errno == EACCES) {
        // A directory that may be written but not read: no stale files can be found, nor can it
        // be synced, but the save itself works.
        listable = false;
        directory.reset(::open(directoryPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    if (directory.get() < 0) return openError(pathText);

    const std::string prefix = temporaryNamePrefix(name);
    if (listable) removeStaleTemporaries(directory.get(), prefix);

    // A replaced file's copy stays private until it has the replaced file's owner and mode; a new
    // file is created as an open would create it.
    const mode_t createMode = exists ? 0600 : 0666;
    Descriptor temporary;
    std::string temporaryName;
    for (int attempt = 0; attempt < kMaxNameAttempts && temporary.get() < 0; ++attempt) {
        temporaryName = prefix + (suffixes ? suffixes() : randomSuffix());
        temporary.reset(::openat(directory.get(), temporaryName.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, createMode));
        if (temporary.get() < 0) {
            if (errno == EEXIST) continue;
            return openError(pathText);
        }
        // Locked before anything is written; a save that cleaned up stale files in between took
        // this one (or is about to remove it): take another name. Without locks (some network
        // file systems) the save goes on unprotected.
        struct stat opened {};
        struct stat named {};
        const bool lost = (::flock(temporary.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) ||
                          ::fstat(temporary.get(), &opened) != 0 ||
                          ::fstatat(directory.get(), temporaryName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
                          !sameFile(opened, named);
        if (lost) temporary.reset();
    }
    if (temporary.get() < 0) return openError(pathText);

    const auto discard = [&] { ::unlinkat(directory.get(), temporaryName.c_str(), 0); };

    if (exists) {
        // Owner first: a change of owner clears the set-user-ID and set-group-ID bits.
        if (::fchown(temporary.get(), existing.st_uid, existing.st_gid) != 0 && errno == EPERM) {
            (void)::fchown(temporary.get(), static_cast<uid_t>(-1), existing.st_gid);
        }
        if (::fchmod(temporary.get(), existing.st_mode & 07777) != 0) {
            const int error = errno;
            discard();
            return writeError(pathText, errnoText(error));
        }
    }

    // The stream gets a descriptor of its own: closing it must not release the lock before the
    // rename.
    const int streamFd = ::fcntl(temporary.get(), F_DUPFD_CLOEXEC, 0);
    std::FILE* file = streamFd >= 0 ? ::fdopen(streamFd, "wb") : nullptr;
    if (file == nullptr) {
        if (streamFd >= 0) ::close(streamFd);
        discard();
        return openError(pathText);
    }
    try {
        write(file);
    } catch (...) {
        std::fclose(file);
        discard();
        throw;
    }
    bool failed = std::ferror(file) != 0;
    failed = std::fflush(file) != 0 || failed;
    failed = ::fsync(temporary.get()) != 0 || failed;
    failed = std::fclose(file) != 0 || failed;
    if (failed) {
        discard();
        return writeError(pathText, "an error occurred while writing the file");
    }

    if (::renameat(directory.get(), temporaryName.c_str(), directory.get(), name.c_str()) != 0) {
        const int error = errno;
        discard();
        return writeError(pathText, errnoText(error));
    }
    // Until the directory is synced the rename itself may be lost. Some file systems cannot sync
    // a directory (EINVAL); nothing more can be done there.
    if (listable && ::fsync(directory.get()) != 0) {
        const int error = errno;
        if (error != EINVAL) {
            return writeError(pathText, fmt::format("the directory could not be synced: {}", errnoText(error)));
        }
    }
    return ErrorObject();
}

}  // namespace quavel::QXml
