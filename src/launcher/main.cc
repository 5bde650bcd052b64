// VRIX: runs the pre-command on a target file and, when its marker line is
// missing, the companion program, then appends the appendix and the marker.
#include "launcher/program.h"

int main(int argc, char** argv) { vrix::runProgram(argc, argv); }
