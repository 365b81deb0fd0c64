// The operator stand-in's window side, run once the command line is
// understood; told the descriptors the process started with, for its log.
#pragma once

#include <string>

int RunCorvantis(int argc, char** argv, const std::string& descriptors, int descriptorCount);
