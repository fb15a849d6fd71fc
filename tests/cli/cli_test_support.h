#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace velmora::test {

// What a finished run of a program left: its exit status (-1 when killed by a signal or never
// started) and everything it wrote.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// A started program whose output is read when it ends.
struct Child {
    pid_t pid = -1;
    int outFd = -1;
    int errFd = -1;
};

// Starts the program with these arguments, its standard input read from `inputPath` when one is
// given (else inherited). The child inherits $TMPDIR, so its pixel stores land in the test's
// scratch folder.
Child Spawn(const std::string& program, const std::vector<std::string>& arguments,
            const std::string& inputPath = {});
// Collects the child's output as it comes (a picture on stdout outgrows a pipe), then waits for it.
Outcome Finish(const Child& child);
// velmora-convert with these arguments, to its end.
Outcome RunProgram(const std::vector<std::string>& arguments, const std::string& inputPath = {});

// A 4 x 3 RGB TIFF written by libtiff itself.
std::string MakeTiff(const ScratchDir& scratch, const std::string& name);
// A 24-bit bottom-up BMP written byte by byte, its pixels a pattern that differs with `pattern`.
std::string MakeBmp(const ScratchDir& scratch, const std::string& name, int widthPx, int heightPx,
                    int pattern = 0);

size_t LineCount(const std::string& text);

}  // namespace velmora::test
