#include "app/program_start.h"

int main(int argc, char** argv) {
    return velmora::app::ProgramStart(argc, argv);
}
