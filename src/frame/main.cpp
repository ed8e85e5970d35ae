/*
 * Passes the command tail built from argv to run_program and returns its result.
 */
#include "frame/entry.h"
#include "platform/system.h"

int main(int argc, char** argv) { return fp::run_program(fp::platform::command_tail(argc, argv)); }
