/*
 * Tests WriteFileAtomically and RemoveStaleTemporaries on a sandbox directory. It checks file
 * contents, permission bits and the directory listing, so any leftover temporary file shows up as
 * an extra name. Failures must come back as std::error_code values for the system's reason.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/AtomicFile.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

std::set<std::string> Names(const fs::path &dir)
{
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

mode_t Mode(const std::string &path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
    return st.st_mode & 07777;
}

TEST(AtomicFile, CreatesReplacesAndFollowsLinks)
{
    testsupport::SandboxDir dir;
    const std::string file = dir.File("data.csv");
    ASSERT_FALSE(WriteFileAtomically(file, "one"));
    EXPECT_EQ(dir.Read("data.csv"), "one");
    EXPECT_EQ(Mode(file), 0644u);

    ::chmod(file.c_str(), 0640);
    ASSERT_FALSE(WriteFileAtomically(file, "two"));
    EXPECT_EQ(dir.Read("data.csv"), "two");
    EXPECT_EQ(Mode(file), 0640u) << "a rewrite keeps the permission bits";

    fs::create_directory(dir.Path() / "real");
    fs::create_symlink("real/target.ini", dir.Path() / "link.ini");
    ASSERT_FALSE(WriteFileAtomically(dir.File("link.ini"), "through the link"));
    // The write goes through the link to its target; the link itself is not replaced by a regular
    // file.
    EXPECT_TRUE(fs::is_symlink(dir.Path() / "link.ini"));
    EXPECT_EQ(dir.Read("real/target.ini"), "through the link");

    // Only the files the test made remain, so every write removed its temporary.
    EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"data.csv", "link.ini", "real"}));
}

// Each failure names the system's reason and leaves the target and the directory as they
// were. These cases hold for root as well.
TEST(AtomicFile, FailuresLeaveEverythingAsItWas)
{
    testsupport::SandboxDir dir;
    dir.Write("readonly.ini", "[A]\nk=1\n");
    ::chmod(dir.File("readonly.ini").c_str(), 0444);
    fs::create_directory(dir.Path() / "config.ini");
    // A link pointing at itself, which the system reports as too many levels of links.
    fs::create_symlink("loop.ini", dir.Path() / "loop.ini");

    struct Case {
        const char *name;
        std::string path;
        std::errc expected;
    } cases[] = {
        {"file without write permission", dir.File("readonly.ini"), std::errc::permission_denied},
        {"directory in the file's place", dir.File("config.ini"), std::errc::is_a_directory},
        {"missing directory", dir.File("missing/config.ini"), std::errc::no_such_file_or_directory},
        {"link loop", dir.File("loop.ini"), std::errc::too_many_symbolic_link_levels},
    };
    for (const Case &c : cases) {
        std::error_code ec = WriteFileAtomically(c.path, "new");
        EXPECT_EQ(ec, std::make_error_code(c.expected)) << c.name << ": " << ec.message();
    }
    EXPECT_EQ(dir.Read("readonly.ini"), "[A]\nk=1\n");
    EXPECT_TRUE(fs::is_directory(dir.Path() / "config.ini"));
    // After all four failures no temporary is left, and the read-only file's content and the
    // directory in the file's place are intact.
    EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"readonly.ini", "config.ini", "loop.ini"}));
}

TEST(AtomicFile, ReadOnlyDirectoryIsReported)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "directory permissions do not bind root";
    testsupport::SandboxDir dir;
    fs::create_directory(dir.Path() / "locked");
    ::chmod((dir.Path() / "locked").c_str(), 0555);
    std::error_code ec = WriteFileAtomically((dir.Path() / "locked" / "config.ini").string(), "x");
    ::chmod((dir.Path() / "locked").c_str(), 0755);
    EXPECT_EQ(ec, std::make_error_code(std::errc::permission_denied));
    // The failed write leaves nothing in the locked directory.
    EXPECT_TRUE(fs::is_empty(dir.Path() / "locked"));
}

TEST(AtomicFile, StaleTemporariesGoLiveOnesStay)
{
    testsupport::SandboxDir dir;
    dir.Write("config.ini", "[A]\n");
    // Temporaries are named as a dot, the target's name, a dot and six characters. Names of
    // another length, another target's temporaries and directories are left alone.
    dir.Write(".config.ini.Ab12Z9", "stale");
    dir.Write(".config.ini.short", "not our naming");
    dir.Write(".config.ini.toolong1", "not our naming");
    dir.Write(".other.ini.Ab12Z9", "another file's temporary");
    dir.Write(".config.ini.LIVE01", "a writer is filling this one");
    fs::create_directory(dir.Path() / ".config.ini.dir001");

    // A writer of another process holds its lock on the open file.
    int live = ::open(dir.File(".config.ini.LIVE01").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);
    // Called while the exclusive lock is held, so the locked temporary must survive; only the
    // unlocked six-character one is removed.
    RemoveStaleTemporaries(dir.File("config.ini"));
    ::close(live);

    EXPECT_EQ(Names(dir.Path()),
              (std::set<std::string>{"config.ini", ".config.ini.short", ".config.ini.toolong1",
                                     ".other.ini.Ab12Z9", ".config.ini.LIVE01", ".config.ini.dir001"}));
    // The lock went away with close, so this second pass removes the file it spared before.
    RemoveStaleTemporaries(dir.File("config.ini"));
    EXPECT_FALSE(fs::exists(dir.Path() / ".config.ini.LIVE01")) << "its writer is gone";
}

} // namespace
