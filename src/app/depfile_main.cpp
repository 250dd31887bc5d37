/*
 * Entry point that hands its arguments to runBuildStep and exits with its status.
 */
#include "app/buildstep.h"
#include "os/process.h"

// kelvor-depfile STAMP DEPFILE
int main(int argc, char **argv)
{
    // Status 2 means the options could not be parsed.
    return runBuildStep(programArguments(argc, argv));
}
