/*
 * Program entry: forwards the arguments to run_shell and returns its status.
 */
#include "startup.hpp"

int main(int argc, char** argv) { return ruvo::core::run_shell(argc, argv); }
