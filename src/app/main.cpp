/*
 * Hands the process arguments to run_velloria and returns its exit status.
 */
#include "app/entry.h"

int main(int argc, char** argv)
{
    return velloria::run_velloria(argc, argv);
}
