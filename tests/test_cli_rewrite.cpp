// Destinations the program cannot simply replace, run as the built program:
// files rewritten in place under a full disk or a signal, inputs that
// change while they are read, and links and files of other users in a
// shared (sticky) folder.
#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/mount.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "damage_samples.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using qptest::bytesOf;
using qptest::readFile;
using qptest::RunResult;
using qptest::runQuellpack;
using qptest::statOf;
using qptest::TempDir;
using qptest::writeFile;

constexpr uid_t kNobody = 65534;
constexpr uid_t kSomeUser = 1000;

// In a child: drops root for `uid` (its group too).
void becomeUser(uid_t uid) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)
        ::_exit(126);
}

// Runs `step` as `uid` in a child; true when it returned true.
bool asUser(uid_t uid, const std::function<bool()>& step) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        becomeUser(uid);
        ::_exit(step() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A destination with a second name, or one in a folder the user may not
// write, is rewritten in place; when the result does not fit, both ways,
// it is left byte for byte as it was. One that fits takes the input's bits
// and times, under every name.
TEST(CliInPlace, FullDiskLeavesTheDestinationAsItWas) {
    TempDir dir;
    fs::permissions(dir.path, fs::perms(0755));
    const fs::path small = dir / "small", p = small / "p";
    fs::create_directory(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "mode=0755,size=256k") != 0) GTEST_SKIP() << "no tmpfs here";
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount(at.c_str()); }
    } unmount{small};
    writeFile(dir / "r300", qptest::randomBytes(300000, 5));
    ASSERT_EQ(runQuellpack({"c", (dir / "r300").string(), (dir / "r300.qp").string()}).status, 0);
    const std::vector<uint8_t> old = qptest::sampleText(100000);
    writeFile(p, old);
    // The folder case needs another user: root may write any folder.
    for (const bool viaFolder : {true, false}) {
        if (viaFolder && ::geteuid() != 0) continue;
        if (viaFolder) ::chown(p.c_str(), kNobody, kNobody);
        if (!viaFolder) fs::create_hard_link(p, small / "p2");
        for (const char* mode : {"c", "d"}) {
            SCOPED_TRACE(std::string(mode) + (viaFolder ? " in a folder the user may not write" : " hard-linked"));
            const std::string in = (dir / (mode[0] == 'c' ? "r300" : "r300.qp")).string();
            const RunResult r = runQuellpack({mode, in, p.string()}, "", "", [&] {
                if (viaFolder) becomeUser(kNobody);
            });
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(r.out, "cannot write out file");
            EXPECT_EQ(readFile(p), old);
        }
    }
    writeFile(dir / "in", qptest::sampleText(5000));
    ::chmod((dir / "in").c_str(), 0640);
    ASSERT_EQ(runQuellpack({"c", (dir / "in").string(), p.string()}).status, 0);
    ASSERT_EQ(runQuellpack({"d", (small / "p2").string(), (dir / "back").string()}).status, 0);
    EXPECT_EQ(readFile(dir / "back"), readFile(dir / "in"));
    EXPECT_EQ(statOf(p).st_mode & 07777, 0640u);
    EXPECT_EQ(statOf(p).st_mtim.tv_sec, statOf(dir / "in").st_mtim.tv_sec);
}

// A signal while the result is copied into a hard-linked destination: the
// copy is finished first, so every name holds the old content or the whole
// new one, never a mix. Both directions.
TEST(CliInPlace, SignalDuringTheCopyLeavesOldOrWholeNewContent) {
    TempDir dir;
    const std::vector<uint8_t> zeros(size_t{32} << 20, 0);
    writeFile(dir / "zeros", zeros);
    writeFile(dir / "random", qptest::randomBytes(size_t{1} << 20, 6));
    ASSERT_EQ(runQuellpack({"c", (dir / "zeros").string(), (dir / "zeros.qp").string()}).status, 0);
    ASSERT_EQ(runQuellpack({"c", (dir / "random").string(), (dir / "random.qp").string()}).status, 0);
    const std::vector<uint8_t> old = bytesOf("my notes\n");
    const struct {
        std::vector<std::string> args;
        fs::path result;
    } runs[] = {{{"d", (dir / "zeros.qp").string(), (dir / "notes").string()}, dir / "zeros"},
                {{"c", (dir / "random").string(), (dir / "notes").string()}, dir / "random.qp"}};
    for (const auto& run : runs) {
        SCOPED_TRACE(run.args[0]);
        fs::remove(dir / "notes");
        fs::remove(dir / "notes2");
        writeFile(dir / "notes", old);
        fs::create_hard_link(dir / "notes", dir / "notes2");
        const pid_t pid = qptest::startQuellpack(run.args);
        int status = 0;
        while (fs::file_size(dir / "notes") == old.size() && ::waitpid(pid, &status, WNOHANG) == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        ::kill(pid, SIGTERM);
        ::waitpid(pid, &status, 0);
        const std::vector<uint8_t> got = readFile(dir / "notes");
        EXPECT_TRUE(got == old || got == readFile(run.result)) << got.size() << " bytes";
        EXPECT_EQ(readFile(dir / "notes2"), got);
    }
}

// A file changed between the text test's reading and the coding's is a
// failure that writes nothing; the old output stays.
TEST(CliChangedInput, ChangeMidRunFailsAndWritesNothing) {
    TempDir dir;
    const fs::path alice = qptest::sharedDir() / "corpus" / "alice29.txt";
    const std::vector<uint8_t> text = qptest::repeatedTo(readFile(alice), size_t{4} << 20);
    writeFile(dir / "big.txt", text);
    writeFile(dir / "big.qp", bytesOf("old output"));
    const pid_t pid = qptest::startQuellpack({"c", (dir / "big.txt").string(), (dir / "big.qp").string()});
    // The header is out once the first reading is done: change the end now.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        const std::vector<std::string> temps = qptest::hiddenFiles(dir.path);
        if (!temps.empty() && fs::file_size(dir / temps[0]) > 0) break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no output started";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const int fd = ::open((dir / "big.txt").c_str(), O_WRONLY);
    ASSERT_EQ(::pwrite(fd, "\0", 1, static_cast<off_t>(text.size() - 100)), 1);
    ::close(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << status;
    EXPECT_EQ(readFile(dir / "big.qp"), bytesOf("old output"));
    EXPECT_TRUE(qptest::hiddenFiles(dir.path).empty());
}

// In a sticky folder anyone may write, another user's link is not followed
// (the system would not follow it either), the caller's own is; another
// user's writable file, which no rename can replace, is rewritten in place.
TEST(CliSharedFolder, OtherUsersLinksAndFiles) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to act as other users";
    TempDir dir;
    fs::permissions(dir.path, fs::perms(0755));
    const fs::path sticky = dir / "sticky", victim = dir / "rootonly" / "victim";
    fs::create_directory(sticky);
    fs::permissions(sticky, fs::perms(01777));
    fs::create_directory(dir / "rootonly");
    writeFile(victim, bytesOf("root's victim"));
    writeFile(dir / "in", qptest::sampleText(3000));
    ASSERT_TRUE(asUser(kNobody, [&] {
        const int fd = ::open((sticky / "theirs").c_str(), O_WRONLY | O_CREAT, 0666);
        return ::symlink(victim.c_str(), (sticky / "report.qp").c_str()) == 0 && fd >= 0 &&
               ::fchmod(fd, 0666) == 0 && ::write(fd, "their data", 10) == 10;
    }));
    RunResult r = runQuellpack({"c", (dir / "in").string(), (sticky / "report.qp").string()});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "cannot open out file");
    EXPECT_EQ(readFile(victim), bytesOf("root's victim"));
    EXPECT_TRUE(fs::is_symlink(sticky / "report.qp"));

    fs::create_symlink(dir / "mine", sticky / "mine.qp");
    EXPECT_EQ(runQuellpack({"c", (dir / "in").string(), (sticky / "mine.qp").string()}).status, 0);
    EXPECT_TRUE(fs::is_symlink(sticky / "mine.qp") && fs::file_size(dir / "mine") > 8);

    const ino_t inode = statOf(sticky / "theirs").st_ino;
    r = runQuellpack({"c", (dir / "in").string(), (sticky / "theirs").string()}, "", "",
                     [] { becomeUser(kSomeUser); });
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(statOf(sticky / "theirs").st_ino, inode);
    EXPECT_EQ(readFile(sticky / "theirs"), readFile(dir / "mine"));
}

}  // namespace
