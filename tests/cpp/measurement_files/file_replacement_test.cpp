#include "measurement_files/file_replacement.hpp"

#include "measurement_files/measurement.hpp"
#include "measurement_files/qxml_exporter.hpp"
#include "measurement_files/qxml_importer.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// The order of syncs and renames, seen by standing in for the C library's functions (the
// executable's definitions come first for the library linked into it). Recorded only while a
// test asks for it; every call goes on to the real function.
namespace {
std::atomic<bool> recordingSyncs{false};
std::mutex syncLogMutex;
std::vector<std::string> syncLog;

std::string descriptorPath(int fd) {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

void record(std::string entry) {
    std::lock_guard lock(syncLogMutex);
    syncLog.push_back(std::move(entry));
}
}  // namespace

extern "C" int fsync(int fd) {
    using Real = int (*)(int);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "fsync"));
    if (recordingSyncs.load()) record("sync " + descriptorPath(fd));
    return real(fd);
}

extern "C" int renameat(int fromDirectory, const char* from, int toDirectory, const char* to) noexcept {
    using Real = int (*)(int, const char*, int, const char*);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "renameat"));
    if (recordingSyncs.load()) record(std::string("rename ") + from + " " + to);
    return real(fromDirectory, from, toDirectory, to);
}

namespace quavel::QXml {
namespace {

namespace fs = std::filesystem;

// A fresh directory per test, removed afterwards.
class FileReplacement : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        base = fs::path(::testing::TempDir()) / (std::string("file_replacement_") + info->name());
        fs::remove_all(base);
        fs::create_directories(base);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(base, ec);
    }
    fs::path base;
};

FileContentWriter writes(const std::string& content) {
    return [content](std::FILE* file) { std::fwrite(content.data(), 1, content.size(), file); };
}

std::string contentOf(const fs::path& path) {
    std::stringstream content;
    content << std::ifstream(path, std::ios::binary).rdbuf();
    return content.str();
}

void put(const fs::path& path, const std::string& content, mode_t mode = 0644) {
    { std::ofstream(path, std::ios::binary) << content; }
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

struct stat statusOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

std::vector<std::string> namesIn(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::size_t temporariesOf(const fs::path& target) {
    const std::string prefix = temporaryNamePrefix(target.filename().string());
    std::size_t count = 0;
    for (const auto& name : namesIn(target.parent_path())) count += name.starts_with(prefix) ? 1 : 0;
    return count;
}

// Sets the umask for one scope.
class Umask {
public:
    explicit Umask(mode_t mask) : old_(::umask(mask)) {}
    ~Umask() { ::umask(old_); }

private:
    mode_t old_;
};

// ---------------------------------------------------------------- mode, owner and group

TEST_F(FileReplacement, ReplacedFileKeepsItsModeOwnerAndGroup) {
    // As root the owner and group are set to another user's; otherwise they must stay the caller's.
    const bool root = ::geteuid() == 0;
    for (const mode_t mode : {0600, 0640, 0664, 0700, 0604, 02750}) {
        SCOPED_TRACE(mode);
        const fs::path target = base / "kept.xml";
        put(target, "old", mode);
        if (root) ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);  // after the owner: chown clears set-group-ID
        const struct stat before = statusOf(target);

        Umask mask(077);  // must not matter for a replaced file
        ASSERT_EQ(replaceFile(target, writes("new")), ErrorObject());
        const struct stat after = statusOf(target);
        EXPECT_EQ(contentOf(target), "new");
        EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_NE(after.st_ino, before.st_ino);  // replaced, not written in place
        fs::remove(target);
    }
    EXPECT_TRUE(namesIn(base).empty());
}

TEST_F(FileReplacement, NewFileGetsTheUsualModeUnderTheUmask) {
    for (const auto& [mask, expected] : {std::pair<mode_t, mode_t>{022, 0644}, {027, 0640}, {077, 0600}, {0, 0666}}) {
        SCOPED_TRACE(mask);
        const fs::path target = base / "new.xml";
        Umask scoped(mask);
        ASSERT_EQ(replaceFile(target, writes("new")), ErrorObject());
        EXPECT_EQ(statusOf(target).st_mode & 07777, expected);
        EXPECT_EQ(statusOf(target).st_uid, ::geteuid());
        fs::remove(target);
    }
}

// ---------------------------------------------------------------- permission to write

// Whether opening the file for writing would succeed, as the judge of what a save may replace.
bool openableForWriting(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

// Saves over files the process may or may not write, in a directory it may write, and checks
// that a save succeeds exactly where an open for writing would.
void expectSaveOnlyWhereOpenWould(const fs::path& directory) {
    struct Case {
        const char* name;
        mode_t mode;
    };
    for (const Case& c : {Case{"read-only", 0444}, Case{"no permission at all", 0000}, Case{"writable", 0644},
                          Case{"group and others may write", 0666}}) {
        SCOPED_TRACE(c.name);
        const fs::path target = directory / "guarded.xml";
        put(target, "old", c.mode);
        const bool openable = openableForWriting(target);
        const ErrorObject error = replaceFile(target, writes("new"));
        if (openable) {
            EXPECT_EQ(error, ErrorObject());
            EXPECT_EQ(statusOf(target).st_mode & 07777, c.mode);
        } else {
            EXPECT_EQ(error.number, ErrorCodeEnum::FILE_COULD_NOT_BE_OPENED);
            EXPECT_EQ(statusOf(target).st_mode & 07777, c.mode);
            ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
            EXPECT_EQ(contentOf(target), "old");
        }
        EXPECT_EQ(namesIn(directory), std::vector<std::string>{"guarded.xml"});
        fs::remove(target);
    }
}

TEST_F(FileReplacement, TargetIsReplacedOnlyWhereOpeningItForWritingWouldSucceed) {
    // As the caller: for a non-root caller the read-only files are refused; root may write
    // anything, and its saves keep the read-only mode.
    expectSaveOnlyWhereOpenWould(base);

    if (::geteuid() != 0) return;
    // Root again, with the effective user switched to an unprivileged one, the directory open to
    // it and the files root's: now the mode bits decide for the files too.
    ASSERT_EQ(::chmod(base.c_str(), 0777), 0);
    if (::setegid(65534) != 0 || ::seteuid(65534) != 0) {
        (void)::setegid(0);
        GTEST_SKIP() << "cannot switch the effective user; the unprivileged half is not run";
    }
    struct Restore {
        ~Restore() {
            EXPECT_EQ(::seteuid(0), 0);
            EXPECT_EQ(::setegid(0), 0);
        }
    } restore;
    // Each file is made by root, then tried as the unprivileged user.
    struct Case {
        const char* name;
        mode_t mode;
        bool refused;
    };
    for (const Case& c : {Case{"root's read-only file", 0444, true}, Case{"root's private file", 0644, true},
                          Case{"root's file open to all", 0666, false}}) {
        SCOPED_TRACE(c.name);
        const fs::path target = base / "guarded.xml";
        ASSERT_EQ(::seteuid(0), 0);
        put(target, "old", c.mode);
        ASSERT_EQ(::chown(target.c_str(), 0, 0), 0);
        ASSERT_EQ(::seteuid(65534), 0);
        EXPECT_EQ(openableForWriting(target), !c.refused);
        const ErrorObject error = replaceFile(target, writes("new"));
        EXPECT_EQ(error.number, c.refused ? ErrorCodeEnum::FILE_COULD_NOT_BE_OPENED : ErrorCodeEnum::NONE);
        EXPECT_EQ(contentOf(target), c.refused ? "old" : "new");
        EXPECT_EQ(statusOf(target).st_mode & 07777, c.mode);
        EXPECT_EQ(namesIn(base), std::vector<std::string>{"guarded.xml"});
        ASSERT_EQ(::seteuid(0), 0);
        fs::remove(target);
        ASSERT_EQ(::seteuid(65534), 0);
    }

    // What a crashed save of a write-only file left is still found and removed.
    const fs::path target = base / "write_only.xml";
    const fs::path leftover = base / (temporaryNamePrefix("write_only.xml") + "crashd");
    ASSERT_EQ(::seteuid(0), 0);
    put(target, "old", 0200);
    put(leftover, "half", 0200);
    ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(leftover.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::seteuid(65534), 0);
    EXPECT_EQ(replaceFile(target, writes("new")), ErrorObject());
    EXPECT_EQ(namesIn(base), std::vector<std::string>{"write_only.xml"});
    EXPECT_EQ(statusOf(target).st_mode & 07777, 0200u);
}

// ---------------------------------------------------------------- symbolic links

TEST_F(FileReplacement, SymbolicLinkIsFollowedAndStaysALink) {
    fs::create_directories(base / "data");
    fs::create_directories(base / "links");
    struct Case {
        const char* name;
        std::vector<std::pair<fs::path, fs::path>> links;  // link, what it points to
        fs::path saved;
        fs::path target;
        bool targetExists;
    };
    const Case cases[] = {
        {"relative", {{base / "links/a.xml", "../data/a.xml"}}, base / "links/a.xml", base / "data/a.xml", true},
        {"absolute", {{base / "links/b.xml", base / "data/b.xml"}}, base / "links/b.xml", base / "data/b.xml", true},
        {"chain", {{base / "links/c1.xml", "c2.xml"}, {base / "links/c2.xml", "../data/c.xml"}}, base / "links/c1.xml",
         base / "data/c.xml", true},
        {"dangling", {{base / "links/d.xml", "../data/d.xml"}}, base / "links/d.xml", base / "data/d.xml", false},
        {"through a linked directory", {{base / "dirlink", "data"}}, base / "dirlink/e.xml", base / "data/e.xml", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.targetExists) put(c.target, "old", 0640);
        for (const auto& [link, to] : c.links) fs::create_symlink(to, link);
        ASSERT_EQ(replaceFile(c.saved, writes("new")), ErrorObject());
        for (const auto& [link, to] : c.links) {
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link))) << link;
            EXPECT_EQ(fs::read_symlink(link), to);
        }
        EXPECT_EQ(contentOf(c.target), "new");
        EXPECT_EQ(contentOf(c.saved), "new");
        if (c.targetExists) EXPECT_EQ(statusOf(c.target).st_mode & 07777, 0640u);
        EXPECT_EQ(temporariesOf(c.target), 0u);
        EXPECT_EQ(temporariesOf(c.saved), 0u);
    }

    // A loop is refused as an open refuses it.
    fs::create_symlink("loop2.xml", base / "links/loop1.xml");
    fs::create_symlink("loop1.xml", base / "links/loop2.xml");
    EXPECT_EQ(replaceFile(base / "links/loop1.xml", writes("new")).number, ErrorCodeEnum::FILE_COULD_NOT_BE_OPENED);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(base / "links/loop1.xml")));
}

// ---------------------------------------------------------------- hard links

TEST_F(FileReplacement, OtherHardLinksKeepTheOldContent) {
    const fs::path target = base / "linked.xml";
    put(target, "old");
    fs::create_hard_link(target, base / "other.xml");
    ASSERT_EQ(replaceFile(target, writes("new")), ErrorObject());
    EXPECT_EQ(contentOf(target), "new");
    EXPECT_EQ(contentOf(base / "other.xml"), "old");
    EXPECT_EQ(statusOf(target).st_nlink, 1u);
    EXPECT_EQ(statusOf(base / "other.xml").st_nlink, 1u);
}

// ---------------------------------------------------------------- syncing

TEST_F(FileReplacement, DataIsSyncedBeforeTheRenameAndTheDirectoryAfterIt) {
    const fs::path target = base / "synced.xml";
    put(target, "old");
    {
        std::lock_guard lock(syncLogMutex);
        syncLog.clear();
    }
    recordingSyncs = true;
    const ErrorObject error = replaceFile(target, writes("new"));
    recordingSyncs = false;
    ASSERT_EQ(error, ErrorObject());

    std::lock_guard lock(syncLogMutex);
    const fs::path directory = fs::canonical(base);
    const std::string temporary = (directory / temporaryNamePrefix("synced.xml")).string();
    ASSERT_EQ(syncLog.size(), 3u) << ::testing::PrintToString(syncLog);
    EXPECT_TRUE(syncLog[0].starts_with("sync " + temporary)) << syncLog[0];
    EXPECT_TRUE(syncLog[1].starts_with("rename " + temporaryNamePrefix("synced.xml"))) << syncLog[1];
    EXPECT_TRUE(syncLog[1].ends_with(" synced.xml")) << syncLog[1];
    EXPECT_EQ(syncLog[2], "sync " + directory.string());
}

// ---------------------------------------------------------------- names

TEST_F(FileReplacement, NameAtTheLengthLimitSaves) {
    const long limit = ::pathconf(base.c_str(), _PC_NAME_MAX);
    ASSERT_GT(limit, 20);
    const fs::path longest = base / (std::string(static_cast<std::size_t>(limit) - 4, 'n') + ".xml");
    put(longest, "old", 0600);
    ASSERT_EQ(replaceFile(longest, writes("new")), ErrorObject());
    EXPECT_EQ(contentOf(longest), "new");
    EXPECT_EQ(statusOf(longest).st_mode & 07777, 0600u);
    // A new one of that length, written by the exporter.
    const fs::path fresh = base / std::string(static_cast<std::size_t>(limit), 'f');
    ASSERT_EQ(QXmlExporter().saveAsFileStandalone(Measurement(), fresh, "at the limit"), ErrorObject());
    auto info = QXmlImporter().readFileInfo(fresh);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info.value().comment, "at the limit");
    EXPECT_EQ(namesIn(base).size(), 2u);

    // One byte more is refused as an open refuses it.
    const fs::path tooLong = base / std::string(static_cast<std::size_t>(limit) + 1, 'x');
    EXPECT_EQ(replaceFile(tooLong, writes("new")).number, ErrorCodeEnum::FILE_COULD_NOT_BE_OPENED);
    EXPECT_EQ(namesIn(base).size(), 2u);
}

TEST_F(FileReplacement, TakenTemporaryNamesAreSkipped) {
    const fs::path target = base / "busy.xml";
    put(target, "old");
    const std::string prefix = temporaryNamePrefix("busy.xml");
    // Taken by a save still running (its file locked) and by a directory of the same name.
    put(base / (prefix + "AAAAAA"), "someone else's");
    const int held = ::open((base / (prefix + "AAAAAA")).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    fs::create_directory(base / (prefix + "BBBBBB"));

    std::vector<std::string> offered{"AAAAAA", "BBBBBB", "AAAAAA", "CCCCCC"};
    std::size_t next = 0;
    ASSERT_EQ(replaceFile(target, writes("new"), [&] { return offered.at(next++); }), ErrorObject());
    EXPECT_EQ(next, 4u);
    EXPECT_EQ(contentOf(target), "new");
    EXPECT_EQ(contentOf(base / (prefix + "AAAAAA")), "someone else's");
    EXPECT_TRUE(fs::is_directory(base / (prefix + "BBBBBB")));

    // Only names that are taken: the save gives up after a bounded number and leaves the file.
    std::size_t offers = 0;
    const ErrorObject error = replaceFile(target, writes("newer"), [&] {
        ++offers;
        return std::string("AAAAAA");
    });
    EXPECT_EQ(error.number, ErrorCodeEnum::FILE_COULD_NOT_BE_OPENED);
    EXPECT_LE(offers, 1000u);
    EXPECT_EQ(contentOf(target), "new");
    ::close(held);
}

TEST_F(FileReplacement, ConcurrentSavesOfOneTargetAllSucceed) {
    // Each save also cleans up after crashed ones, and must never take another's live file.
    const fs::path target = base / "shared.xml";
    constexpr int kSaves = 40;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (const std::string content : {"first", "second", "third"}) {
        threads.emplace_back([&, content] {
            for (int i = 0; i < kSaves; ++i) {
                if (replaceFile(target, writes(content))) ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    const std::string content = contentOf(target);
    EXPECT_TRUE(content == "first" || content == "second" || content == "third") << content;
    EXPECT_EQ(namesIn(base), std::vector<std::string>{"shared.xml"});
}

// ---------------------------------------------------------------- crashes

// A save killed while writing leaves its temporary file; the next save of that target removes
// it, so crashes never leave more than the one of the last save.
TEST_F(FileReplacement, SavesRemoveWhatCrashedSavesLeft) {
    const fs::path target = base / "crashing.xml";
    put(target, "old");
    const FileContentWriter crashMidway = [](std::FILE* file) {
        std::fputs("half of the new", file);
        std::fflush(file);
        std::_Exit(3);
    };
    for (int crash = 0; crash < 3; ++crash) {
        EXPECT_EXIT(replaceFile(target, crashMidway), ::testing::ExitedWithCode(3), "");
        EXPECT_EQ(contentOf(target), "old");
        EXPECT_EQ(temporariesOf(target), 1u);
    }
    // Left alone: a stale file of another target, and one of this target that a running save holds.
    const fs::path other = base / (temporaryNamePrefix("other.xml") + "zzzzzz");
    put(other, "other");
    const fs::path live = base / (temporaryNamePrefix("crashing.xml") + "livexx");
    put(live, "live");
    const int held = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    ASSERT_EQ(replaceFile(target, writes("new")), ErrorObject());
    EXPECT_EQ(contentOf(target), "new");
    EXPECT_EQ(namesIn(base), (std::vector<std::string>{live.filename().string(), other.filename().string(),
                                                        "crashing.xml"}));
    ::close(held);
    ASSERT_EQ(replaceFile(target, writes("newer")), ErrorObject());
    EXPECT_EQ(namesIn(base), (std::vector<std::string>{other.filename().string(), "crashing.xml"}));
}

TEST_F(FileReplacement, ThrowingWriterLeavesTheOldFileAndNoTemporary) {
    const fs::path target = base / "kept.xml";
    put(target, "old", 0600);
    EXPECT_THROW(replaceFile(target,
                             [](std::FILE* file) {
                                 std::fputs("partial", file);
                                 throw std::runtime_error("writer failed");
                             }),
                 std::runtime_error);
    EXPECT_EQ(contentOf(target), "old");
    EXPECT_EQ(namesIn(base), std::vector<std::string>{"kept.xml"});
}

}  // namespace
}  // namespace quavel::QXml
