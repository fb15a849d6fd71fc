// velmora-convert stopped by signals and limits: whatever ends it, nothing is left in the
// temporary folder or beside the target, and the signals that only mean "a write failed" or "the
// terminal went away" are answered with an error or an orderly stop, never a sudden death.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "convert/conversion_request.h"
#include "tests/faults/fault_support.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

using test::PrintTo;

namespace fs = std::filesystem;

// How the program is started: the limit on file size (0: none) and whether its standard error is
// a pipe nobody reads any more.
struct Launch {
    uint64_t fileSizeBytes = 0;
    bool stderrToClosedPipe = false;
    // Started with descriptors 0 and 2 closed, as some daemons and cron set-ups start programs.
    bool standardInputAndErrorClosed = false;
    // Standard input and output from and to these files, when given.
    std::string stdinPath;
    std::string stdoutPath;
};

struct Running {
    pid_t pid = -1;
    int errFd = -1;
    std::string errSoFar;
};

// Reads the program's standard error until `text` shows up; false when it did not within seconds.
bool WaitForText(Running& running, const std::string& text) {
    for (int tries = 0; tries < 100 && running.errSoFar.find(text) == std::string::npos; ++tries) {
        pollfd ready{running.errFd, POLLIN, 0};
        if (::poll(&ready, 1, 100) != 1) continue;
        char chunk[4096];
        const ssize_t got = ::read(running.errFd, chunk, sizeof chunk);
        if (got <= 0) return false;
        running.errSoFar.append(chunk, static_cast<size_t>(got));
    }
    return running.errSoFar.find(text) != std::string::npos;
}

struct Ended {
    bool exited = false;
    int status = 0;  // exit status, or the signal that ended it
    std::string err;
    std::string Describe() const {
        return (exited ? "exit " : "killed by signal ") + std::to_string(status) + "; stderr: " + err;
    }
};

// The program as a shell would start it: default signal actions, the given limit, TMPDIR as set.
Running Start(const std::vector<std::string>& arguments, const Launch& launch = {}) {
    int errPipe[2];
    Running running;
    if (::pipe(errPipe) != 0) return running;
    std::vector<std::string> argv = {VELMORA_CONVERT_PROGRAM};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (std::string& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (const int signal : {SIGPIPE, SIGXFSZ, SIGHUP, SIGINT, SIGTERM}) ::signal(signal, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (launch.fileSizeBytes != 0) {
            const rlimit limit{launch.fileSizeBytes, launch.fileSizeBytes};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(120);
        }
        if (!launch.stdinPath.empty()) {
            const int in = ::open(launch.stdinPath.c_str(), O_RDONLY);
            if (in < 0 || ::dup2(in, STDIN_FILENO) < 0) ::_exit(121);
            ::close(in);
        }
        if (!launch.stdoutPath.empty()) {
            const int out = ::open(launch.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) ::_exit(122);
            ::close(out);
        }
        ::dup2(errPipe[1], STDERR_FILENO);
        ::close(errPipe[0]);
        ::close(errPipe[1]);
        if (launch.standardInputAndErrorClosed) {
            ::close(STDIN_FILENO);
            ::close(STDERR_FILENO);
        }
        ::alarm(60);  // a hang ends as SIGALRM
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    ::close(errPipe[1]);
    if (pid < 0) {
        ::close(errPipe[0]);
        return running;
    }
    running.pid = pid;
    if (launch.stderrToClosedPipe) {
        ::close(errPipe[0]);
    } else {
        running.errFd = errPipe[0];
    }
    return running;
}

Ended Wait(const Running& running) {
    Ended ended;
    ended.err = running.errSoFar;
    if (running.errFd >= 0) {
        char chunk[4096];
        ssize_t got;
        while ((got = ::read(running.errFd, chunk, sizeof chunk)) > 0)
            ended.err.append(chunk, static_cast<size_t>(got));
        ::close(running.errFd);
    }
    int status = 0;
    while (::waitpid(running.pid, &status, 0) < 0 && errno == EINTR) {
    }
    ended.exited = WIFEXITED(status);
    ended.status = ended.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    return ended;
}

// What the running program holds open under `folder`: pixel stores in the temporary folder, the
// target's new file in the target's folder. Names of removed files still show here.
bool HoldsFileUnder(pid_t pid, const fs::path& folder, const std::string& except = {}) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const fs::path link = fs::read_symlink(entry.path(), error);
        if (error) continue;
        const std::string text = link.string();
        if (text.starts_with(folder.string() + "/") && (except.empty() || text != except)) return true;
    }
    return false;
}

// Waits until the program holds a file under `folder`; false when it never did.
bool WaitUntilHolding(pid_t pid, const fs::path& folder, const std::string& except = {}) {
    for (int tries = 0; tries < 4000; ++tries) {
        if (HoldsFileUnder(pid, folder, except)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// A source folder and a temporary folder of the test's own, so every stray is seen.
class SignalFault : public ::testing::Test {
  protected:
    void SetUp() override {
        work_ = dir_.Path() / "work";
        tmp_ = dir_.Path() / "tmp";
        fs::create_directory(work_);
        fs::create_directory(tmp_);
        ::setenv("TMPDIR", tmp_.c_str(), 1);
    }
    std::string Work(const std::string& name) const { return (work_ / name).string(); }

    ScratchDir dir_;
    fs::path work_;
    fs::path tmp_;
};

// Killed while it reads (a pixel store open) or while it writes (the target's new file open), by
// a signal nothing can catch, a second Ctrl-C, or a second SIGTERM: no file is left anywhere.
struct KillCase {
    const char* name;
    bool duringWrite;
    int signal;
    int times;
};

class SignalKill : public SignalFault, public ::testing::WithParamInterface<KillCase> {};

TEST_P(SignalKill, LeavesNothingBehind) {
    const KillCase& c = GetParam();
    const std::string source = Work("big.bmp");
    // Large enough that reading and writing each take a while (tens of megabytes of noise).
    WriteScatteredBmp(source, 3000, 2400, 7);
    const std::string target = Work("big.png");
    test::WriteBytes(target, {'o', 'l', 'd'});
    Running running = Start({source, "--to", "png", "-o", target, "-q"});
    ASSERT_GT(running.pid, 0);
    bool caught =
        c.duringWrite ? WaitUntilHolding(running.pid, work_, source) : WaitUntilHolding(running.pid, tmp_);
    for (int i = 0; i < c.times; ++i) {
        ::kill(running.pid, c.signal);
        // Two signals sent at once may arrive as one; the second goes once the first was taken.
        if (i + 1 < c.times) caught = caught && WaitForText(running, "stopping");
    }
    const Ended ended = Wait(running);
    if (!caught) GTEST_SKIP() << "the conversion ended before it could be caught: " << ended.Describe();
    EXPECT_FALSE(ended.exited) << ended.Describe();
    EXPECT_EQ(EntriesExcept(tmp_, {}), std::vector<std::string>{});
    EXPECT_EQ(EntriesExcept(work_, {}), (std::vector<std::string>{"big.bmp", "big.png"}));
    EXPECT_EQ(ReadBytes(target), (std::vector<uint8_t>{'o', 'l', 'd'}));
}

INSTANTIATE_TEST_SUITE_P(Kills, SignalKill,
                         ::testing::Values(KillCase{"SigkillWhileReading", false, SIGKILL, 1},
                                           KillCase{"SigkillWhileWriting", true, SIGKILL, 1},
                                           KillCase{"SecondSigintWhileWriting", true, SIGINT, 2},
                                           KillCase{"SecondSigtermWhileReading", false, SIGTERM, 2},
                                           KillCase{"SecondSighupWhileWriting", true, SIGHUP, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Pictures from standard input, to standard output, or under -n go through files of their own;
// SIGKILL in the middle of the conversion leaves none of them, in the temporary folder or beside
// the target.
struct StreamKillCase {
    const char* name;
    bool fromStandardInput;
    bool toStandardOutput;
    bool noClobber;
};

class StreamKill : public SignalFault, public ::testing::WithParamInterface<StreamKillCase> {};

TEST_P(StreamKill, LeavesNothingBehind) {
    const StreamKillCase& c = GetParam();
    const std::string source = Work("big.bmp");
    WriteScatteredBmp(source, 3000, 2400, 5);
    Launch launch;
    std::vector<std::string> arguments = {c.fromStandardInput ? "-" : source, "--to", "png", "-q"};
    if (c.fromStandardInput) launch.stdinPath = source;
    if (c.toStandardOutput) {
        launch.stdoutPath = (dir_.Path() / "stdout.png").string();
        arguments.insert(arguments.end(), {"-o", "-"});
    } else {
        arguments.insert(arguments.end(), {"-o", Work("out.png")});
    }
    if (c.noClobber) arguments.push_back("-n");
    Running running = Start(arguments, launch);
    ASSERT_GT(running.pid, 0);
    // The pixel store in the temporary folder: the picture is being read.
    const bool caught = WaitUntilHolding(running.pid, tmp_, c.fromStandardInput ? "" : source);
    ::kill(running.pid, SIGKILL);
    const Ended ended = Wait(running);
    if (!caught) GTEST_SKIP() << "the conversion ended before it could be caught: " << ended.Describe();
    EXPECT_EQ(EntriesExcept(tmp_, {}), std::vector<std::string>{});
    EXPECT_EQ(EntriesExcept(work_, {}), std::vector<std::string>{"big.bmp"});
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamKill,
                         ::testing::Values(StreamKillCase{"ToStandardOutput", false, true, false},
                                           StreamKillCase{"FromStandardInput", true, false, false},
                                           StreamKillCase{"BothStreams", true, true, false},
                                           StreamKillCase{"NoClobber", false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// SIGHUP (the terminal closed) stops like SIGTERM: the file under way is finished, no new one
// starts, and the status says which signal stopped it.
TEST_F(SignalFault, HangupStopsBetweenFiles) {
    std::vector<std::string> arguments = {"--to", "png", "-j", "1", "-q"};
    constexpr int kFiles = 40;
    for (int i = 0; i < kFiles; ++i) {
        const std::string source = Work("s" + std::to_string(i) + ".bmp");
        WriteScatteredBmp(source, 300, 200, static_cast<uint32_t>(i));
        arguments.push_back(source);
    }
    const Running running = Start(arguments);
    ASSERT_GT(running.pid, 0);
    const std::string first = Work("s0.bmp.png");
    for (int tries = 0; tries < 4000 && !fs::exists(first); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(running.pid, SIGHUP);
    const Ended ended = Wait(running);
    ASSERT_TRUE(ended.exited) << ended.Describe();
    size_t targets = 0;
    for (const std::string& name : EntriesExcept(work_, {})) targets += name.ends_with(".png") ? 1 : 0;
    if (targets < kFiles) {
        EXPECT_EQ(ended.status, 128 + SIGHUP) << ended.Describe();
    }
    EXPECT_EQ(EntriesExcept(work_, {}).size(), kFiles + targets) << "sources and whole targets only";
    EXPECT_EQ(EntriesExcept(tmp_, {}), std::vector<std::string>{});
}

// Standard error is a pipe whose reader went away (`velmora-convert ... 2>&1 | head -0`): the
// failure line cannot be shown, but the batch goes on and its status still tells what happened.
TEST_F(SignalFault, ClosedPipeOnStandardErrorIsNoReasonToDie) {
    const std::string good = Work("good.bmp");
    WriteScatteredBmp(good, 40, 30, 1);
    Launch launch;
    launch.stderrToClosedPipe = true;
    const Ended ended = Wait(Start({Work("missing.bmp"), good, "--to", "png", "-j", "1"}, launch));
    ASSERT_TRUE(ended.exited) << ended.Describe();
    EXPECT_EQ(ended.status, 3) << "the first file's status: the source does not exist";
    EXPECT_TRUE(fs::exists(Work("good.bmp.png")));
    EXPECT_EQ(EntriesExcept(tmp_, {}), std::vector<std::string>{});
}

// The file-size limit (ulimit -f) is met while the target is written: the write fails and is
// reported, the old target stays, and nothing is left.
TEST_F(SignalFault, FileSizeLimitFailsTheWriteInsteadOfKilling) {
    const std::string source = Work("picture.bmp");
    WriteScatteredBmp(source, 160, 120, 3);
    const std::string target = Work("picture.out.bmp");
    test::WriteBytes(target, {'o', 'l', 'd'});
    Launch launch;
    // The pixels (160 x 120 x 3 = 57,600 bytes) fit under the limit; the BMP, with its 54-byte
    // header, does not.
    launch.fileSizeBytes = 57'610;
    const Ended ended = Wait(Start({source, "--to", "bmp", "-o", target}, launch));
    ASSERT_TRUE(ended.exited) << ended.Describe();
    EXPECT_EQ(ended.status, 5) << ended.Describe();
    EXPECT_EQ(ReadBytes(target), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(EntriesExcept(work_, {}), (std::vector<std::string>{"picture.bmp", "picture.out.bmp"}));
    EXPECT_EQ(EntriesExcept(tmp_, {}), std::vector<std::string>{});
}

// Started with standard input and error closed, a parallel batch whose files warn writes the same
// pictures as a normal run: no warning line lands in a file that took descriptor 2's number.
TEST_F(SignalFault, ClosedStandardStreamsNeverReachAPicture) {
    std::vector<std::string> sources;
    for (int i = 0; i < 4; ++i) {
        const std::string bmp = Work("s" + std::to_string(i) + ".bmp");
        WriteScatteredBmp(bmp, 320, 240, static_cast<uint32_t>(i));
        const std::string jpg = Work("cut" + std::to_string(i) + ".jpg");
        ConversionRequest request;
        request.source = bmp.c_str();
        request.target = jpg.c_str();
        ASSERT_EQ(Convert(request), VELMORA_OK);
        std::vector<uint8_t> bytes = ReadBytes(jpg);
        bytes.resize(bytes.size() / 2);
        test::WriteBytes(jpg, bytes);
        sources.push_back(jpg);
    }
    const auto run = [&](const std::string& folder, const Launch& launch) {
        std::vector<std::string> arguments = sources;
        arguments.insert(arguments.end(), {"--to", "png", "-j", "2", "--salvage", "-d", Work(folder)});
        return Wait(Start(arguments, launch));
    };
    const Ended normal = run("normal", {});
    ASSERT_TRUE(normal.exited && normal.status == 0) << normal.Describe();
    ASSERT_NE(normal.err.find("warning"), std::string::npos) << "the batch must warn: " << normal.Describe();
    for (int attempt = 0; attempt < 3; ++attempt) {
        Launch closed;
        closed.standardInputAndErrorClosed = true;
        closed.stdoutPath = "/dev/null";
        const std::string folder = "closed" + std::to_string(attempt);
        const Ended ended = run(folder, closed);
        ASSERT_TRUE(ended.exited && ended.status == 0) << ended.Describe();
        for (int i = 0; i < 4; ++i) {
            const std::string name = "cut" + std::to_string(i) + ".jpg.png";
            EXPECT_EQ(ReadBytes(Work(folder + "/" + name)), ReadBytes(Work("normal/" + name))) << name;
        }
    }
}

}  // namespace
}  // namespace velmora::test
