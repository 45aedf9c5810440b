// The qp face, run as the built program under its names qp, unqp and qpcat.
#include <gtest/gtest.h>

#include <pty.h>

#include <string>
#include <vector>

#include "damage_samples.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using qptest::bytesOf;
using qptest::readFile;
using qptest::RunResult;
using qptest::TempDir;
using qptest::writeFile;

std::string face(const char* name) { return (fs::path(QUELLPACK_BINARY).parent_path() / name).string(); }

RunResult qp(const std::vector<std::string>& args, const std::string& input = "") {
    return qptest::runProgram(face("qp"), args, input);
}

// tar runs the program with no arguments to compress and with -d to restore.
TEST(QpFace, TarThroughQpBothWays) {
    TempDir dir;
    fs::create_directories(dir / "src" / "sub");
    writeFile(dir / "src" / "a.txt", qptest::sampleText(20000));
    writeFile(dir / "src" / "sub" / "b.bin", qptest::randomBytes(5000, 7));
    const std::string d = dir.path.string(), q = face("qp");
    const RunResult r = qptest::runProgram(
        "/bin/sh", {"-c", "cd " + d + " && tar -I " + q + " -cf x.tar.qp src && mkdir out && cd out && tar -I " + q +
                              " -xf ../x.tar.qp && diff -r ../src src"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The archive is a checked file that every decoder restores.
    EXPECT_EQ(qptest::runQuellpack({"d", (dir / "x.tar.qp").string(), (dir / "x.tar").string()}).status, 0);
}

// FILE to FILE.qp and back, existing outputs refused, a failing file does
// not stop the others, and -t finds damage.
TEST(QpFace, FilesOutputsAndFailures) {
    TempDir dir;
    const std::vector<uint8_t> text = qptest::sampleText(30000);
    writeFile(dir / "a.txt", text);
    writeFile(dir / "b.txt", bytesOf("bee"));
    const std::string a = (dir / "a.txt").string(), b = (dir / "b.txt").string(), missing = (dir / "no").string();
    RunResult r = qp({a, missing, b});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qp: " + missing + ": No such file or directory\n");
    EXPECT_TRUE(fs::exists(dir / "a.txt") && fs::exists(dir / "b.txt.qp"));
    r = qp({a});
    EXPECT_EQ(r.err, "qp: " + a + ".qp already exists; not overwritten\n");
    // Any thread count writes the same file; a count that is none is refused.
    EXPECT_EQ(qp({"-T2", "-c", a}).out, qp({"--threads=1", "-c", a}).out);
    EXPECT_EQ(qp({"-T", "two", a}).err, "qp: invalid thread count two\n");
    EXPECT_EQ(qp({"-df", a + ".qp"}).status, 0);  // bundled, and forced over a.txt
    EXPECT_EQ(readFile(dir / "a.txt"), text);
    r = qp({"-d", a});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(qptest::runProgram(face("unqp"), {"-o", (dir / "back").string(), a + ".qp"}).status, 0);
    EXPECT_EQ(readFile(dir / "back"), text);
    EXPECT_EQ(qptest::runProgram(face("qpcat"), {a + ".qp"}).out, std::string(text.begin(), text.end()));
    // -t: a damaged file fails, a whole one passes, nothing is written.
    std::vector<uint8_t> packed = readFile(a + ".qp");
    packed[packed.size() / 2] ^= 0x20;
    writeFile(dir / "bad.qp", packed);
    r = qp({"-t", a + ".qp", (dir / "bad.qp").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qp: " + (dir / "bad.qp").string() + ": in file is damaged\n");
    EXPECT_FALSE(fs::exists(dir / "bad"));
    // --rm removes the input once the output is in place.
    EXPECT_EQ(qp({"--rm", "--memory-limit", "1G", b + ".qp", "-df"}).status, 0);
    EXPECT_FALSE(fs::exists(b + ".qp"));
    EXPECT_EQ(readFile(dir / "b.txt"), bytesOf("bee"));
}

// Compressed data neither goes to nor comes from a terminal without -f.
TEST(QpFace, TerminalRefusals) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-d"}}) {
        int master = -1;
        const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0);
        if (pid == 0) qptest::execProgram(face("qp"), args);
        std::string screen;
        char buf[256];
        for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) screen.append(buf, static_cast<size_t>(n));
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(master);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_NE(screen.find(args.empty() ? "not written to a terminal" : "not read from a terminal"), std::string::npos)
            << screen;
    }
}

}  // namespace
