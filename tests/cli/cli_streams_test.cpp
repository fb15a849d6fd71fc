// Streams and targets that are not plain files: standard input that is no picture or never ends,
// FIFOs, devices and links as targets, and failures that are neither the source's nor the target's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/cli_test_support.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Endless zeros are no picture: refused at once, with nothing spooled into the temporary folder.
TEST(CliStreams, EndlessInputThatIsNoPictureIsRefusedAtOnce) {
    ScratchDir scratch;
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = RunProgram({"-", "--to", "png", "-o", "-"}, "/dev/zero");
    EXPECT_LT(SecondsSince(start), 10.0);
    EXPECT_EQ(outcome.status, 4) << outcome.err;
    EXPECT_NE(outcome.err.find("standard input: no reader takes this file"), std::string::npos)
        << outcome.err;
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{});
}

// A picture followed by an endless stream: only what the header says the picture can need is
// read, and the picture converts as it would from its file.
TEST(CliStreams, InputIsReadOnlyAsFarAsThePictureCanReach) {
    ScratchDir scratch;
    const std::string bmp = MakeBmp(scratch, "pic.bmp", 40, 30);
    const std::string fifo = scratch.File("endless");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::signal(SIGPIPE, SIG_IGN);
    std::thread feeder([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        const std::vector<uint8_t> picture = ReadBytes(bmp);
        bool open = ::write(fd, picture.data(), picture.size()) == static_cast<ssize_t>(picture.size());
        const std::vector<uint8_t> zeros(1 << 16);
        // Stops when the program closes its end; 4 GiB would take far longer than the test may.
        for (uint64_t sent = 0; open && sent < (uint64_t{4} << 30); sent += zeros.size())
            open = ::write(fd, zeros.data(), zeros.size()) > 0;
        ::close(fd);
    });
    const auto start = std::chrono::steady_clock::now();
    const Outcome fromStream = RunProgram({"-", "--to", "png", "-o", scratch.File("stream.png")}, fifo);
    const double seconds = SecondsSince(start);
    feeder.join();
    ASSERT_EQ(fromStream.status, 0) << fromStream.err;
    EXPECT_LT(seconds, 10.0);
    ASSERT_EQ(RunProgram({bmp, "--to", "png", "-o", scratch.File("file.png")}).status, 0);
    EXPECT_EQ(ReadBytes(scratch.File("stream.png")), ReadBytes(scratch.File("file.png")));
}

// A target that is a FIFO someone reads, a device, or a link: the FIFO's reader gets the picture
// and the FIFO stays; /dev/null stays the device it is; a link is written through to its file
// and stays a link; a link to nothing is refused and nothing appears.
TEST(CliStreams, TargetsThatAreNotFilesAreNeverReplaced) {
    ScratchDir scratch;
    const std::string bmp = MakeBmp(scratch, "pic.bmp", 20, 10);
    ASSERT_EQ(RunProgram({bmp, "-o", scratch.File("reference.png")}).status, 0);
    const std::vector<uint8_t> reference = ReadBytes(scratch.File("reference.png"));

    const std::string fifo = scratch.File("pipe.png");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<uint8_t> received;
    std::thread reader([&] {
        const int fd = ::open(fifo.c_str(), O_RDONLY);
        if (fd < 0) return;
        uint8_t chunk[4096];
        ssize_t got;
        while ((got = ::read(fd, chunk, sizeof chunk)) > 0)
            received.insert(received.end(), chunk, chunk + got);
        ::close(fd);
    });
    const Outcome toFifo = RunProgram({bmp, "-o", fifo});
    reader.join();
    EXPECT_EQ(toFifo.status, 0) << toFifo.err;
    EXPECT_EQ(received, reference);
    EXPECT_TRUE(fs::is_fifo(fifo));

    const Outcome toNull = RunProgram({bmp, "--to", "png", "-o", "/dev/null"});
    EXPECT_EQ(toNull.status, 0) << toNull.err;
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    ASSERT_EQ(::mkdir(scratch.File("real").c_str(), 0755), 0);
    WriteBytes(scratch.File("real/photo.png"), {1, 2, 3});
    fs::create_symlink("real/photo.png", scratch.File("link.png"));
    const Outcome toLink = RunProgram({bmp, "-o", scratch.File("link.png")});
    EXPECT_EQ(toLink.status, 0) << toLink.err;
    EXPECT_TRUE(fs::is_symlink(scratch.File("link.png")));
    EXPECT_EQ(ReadBytes(scratch.File("real/photo.png")), reference);

    fs::create_symlink("real/missing.png", scratch.File("dangling.png"));
    const Outcome toDangling = RunProgram({bmp, "-o", scratch.File("dangling.png")});
    EXPECT_EQ(toDangling.status, 5);
    EXPECT_NE(toDangling.err.find("symbolic link to nothing"), std::string::npos) << toDangling.err;
    EXPECT_TRUE(fs::is_symlink(scratch.File("dangling.png")));
    EXPECT_FALSE(fs::exists(scratch.File("real/missing.png")));
    EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"dangling.png", "link.png", "pic.bmp", "pipe.png",
                                                           "real", "reference.png"}));
}

// A temporary folder that is missing is no fault of the picture: its own status and the system's
// reason, for a file and for standard input alike.
TEST(CliStreams, UnusableTemporaryFolderIsNotADamagedPicture) {
    ScratchDir scratch;
    const std::string bmp = MakeBmp(scratch, "pic.bmp", 16, 16);
    ::setenv("TMPDIR", scratch.File("gone").c_str(), 1);  // ScratchDir puts the old value back
    const Outcome fromFile = RunProgram({bmp, "--to", "png"});
    EXPECT_EQ(fromFile.status, 9) << fromFile.err;
    EXPECT_NE(fromFile.err.find("cannot use the temporary folder"), std::string::npos) << fromFile.err;
    EXPECT_NE(fromFile.err.find("No such file or directory"), std::string::npos) << fromFile.err;
    EXPECT_EQ(fromFile.err.find("cannot decode"), std::string::npos) << fromFile.err;
    const Outcome fromStream = RunProgram({"-", "--to", "png", "-o", scratch.File("out.png")}, bmp);
    EXPECT_EQ(fromStream.status, 9) << fromStream.err;
    EXPECT_NE(fromStream.err.find("No such file or directory"), std::string::npos) << fromStream.err;
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"pic.bmp"});
}

// A source that is there but cannot be read is status 3, as --help says, with the system's reason.
TEST(CliStreams, UnreadableSourceIsStatusThree) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    ScratchDir scratch;
    const std::string bmp = MakeBmp(scratch, "pic.bmp", 4, 3);
    ASSERT_EQ(::chmod(bmp.c_str(), 0), 0);
    const Outcome outcome = RunProgram({bmp, "--to", "png"});
    EXPECT_EQ(outcome.status, 3) << outcome.err;
    EXPECT_NE(outcome.err.find("pic.bmp: cannot open the source: Permission denied"), std::string::npos)
        << outcome.err;
}

}  // namespace
}  // namespace velmora::test
