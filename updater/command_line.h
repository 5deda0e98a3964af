// The updater's command line: the main program starts it with
// "ver=<version>&auto=1" as one argument; a user may start it with none.
//
// Pure functions on text; safe from any thread.
#pragma once

#include <string>

namespace velmora {

// The whole command line as one text: the arguments, program path first,
// joined by blanks (the form the value lookup below searches).
std::string CommandLineText(int argc, const char* const* argv);

// The value of "name=" anywhere in the command line (program path included):
// the text after the first "name=", cut at the first "&", or, when there is
// no "&", at the first "#". Empty when "name=" does not occur.
std::string CommandLineValue(const std::string& command_line, const std::string& name);

}  // namespace velmora
