#pragma once

#include <QStringList>
#include <string>

namespace nidora::app {

// What the command line asks for.
struct CommandLine {
  enum class Action { Run, Help, Version, Error };
  Action action = Action::Run;
  // Help, Version: what goes to standard output; Error: the reason and the
  // usage, for standard error.
  std::string output;
  // Run: start with the window hidden in the tray (a start at login).
  bool hidden = false;
};

// Reads the program's arguments (the first is the program itself): --help,
// --version, --hidden, nothing else. Needs no application object, so nothing of the
// window is built for --help, --version or a mistake.
CommandLine ParseCommandLine(const QStringList& arguments);

// The exit status for an action that ends the program before it runs
// (0, or 2 for a command-line mistake).
int ExitStatus(CommandLine::Action action);

}  // namespace nidora::app
