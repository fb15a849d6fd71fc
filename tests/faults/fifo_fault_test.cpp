// A source that is not a regular file (a FIFO nobody writes to, a character device) is refused at
// once: opening it must never wait for a writer, on any path a command takes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/faults/fault_support.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

TEST(FaultSpecialSource, FifoWithNoWriterAnswersAtOnce) {
    ScratchDir dir;
    const std::string fifo = dir.File("pipe.jpg");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const NamedCommand& command : AllCommands()) {
        SCOPED_TRACE(command.name);
        const std::string target = dir.File(std::string("target.") + command.name);
        ChildLimits limits;
        // Blocking in open would hang here: the watchdog turns that into SIGALRM.
        limits.watchdogSeconds = 10;
        const ChildOutcome outcome = RunInChild(
            [&] { return RunCommand(command.command, command.cells(fifo.c_str(), target.c_str())); }, limits);
        ASSERT_TRUE(outcome.exited) << outcome.Describe();
        EXPECT_EQ(outcome.code, -3);
    }
    EXPECT_EQ(EntriesExcept(dir.Path(), {"pipe.jpg"}), std::vector<std::string>{});
}

TEST(FaultSpecialSource, CharacterDeviceIsRefused) {
    ScratchDir dir;
    for (const NamedCommand& command : AllCommands()) {
        SCOPED_TRACE(command.name);
        const std::string target = dir.File(std::string("target.") + command.name);
        ChildLimits limits;
        limits.watchdogSeconds = 10;
        const ChildOutcome outcome = RunInChild(
            [&] { return RunCommand(command.command, command.cells("/dev/zero", target.c_str())); }, limits);
        ASSERT_TRUE(outcome.exited) << outcome.Describe();
        EXPECT_EQ(outcome.code, -3);
    }
    EXPECT_EQ(EntriesExcept(dir.Path(), {}), std::vector<std::string>{});
}

}  // namespace
}  // namespace velmora::test
