#include "app/program_start.h"
#include "base/standard_descriptors.h"

int main(int argc, char** argv) {
    // Before Qt or anything else opens a file that could take a closed standard descriptor's number.
    if (!velmora::OpenClosedStandardDescriptors()) return 1;
    return velmora::app::ProgramStart(argc, argv);
}
