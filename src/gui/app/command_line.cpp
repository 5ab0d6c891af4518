/*
 * Turns the argument list into one CommandLine value that says whether to run, print something or
 * report a mistake. It prints nothing and does not exit: the caller writes the output and takes
 * the process status from ExitStatus. Mistakes are looked for first, so a wrong option beside
 * --help still gives an error.
 */
#include "app/command_line.h"

#include <QCommandLineParser>

#include "app/metadata.h"

namespace nidora::app {

CommandLine ParseCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
  const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
  const QCommandLineOption hidden(QStringLiteral("hidden"));
  parser.addOption(help);
  parser.addOption(version);
  parser.addOption(hidden);
  // Written out here: the parser's own help text needs the application
  // object, which is not built for this.
  const QString usage = QStringLiteral(
      "Usage: nidora [options]\n"
      "Nidora: see and switch the devices of a Domoticz home-automation server.\n"
      "Servers, language and theme are set in the program (Settings).\n\n"
      "Options:\n"
      "  -h, --help     Shows this help and exits.\n"
      "  -v, --version  Shows the name, version and build number and exits.\n"
      "  --hidden       Starts in the tray without showing the window (where the\n"
      "                 desktop has a tray and Settings keep Nidora there).\n");

  CommandLine out;
  // Unlike process(), parse() hands a failure back instead of ending the program, and it skips the
  // first argument as the program's name.
  if (!parser.parse(arguments)) {
    out.action = CommandLine::Action::Error;
    out.output = (parser.errorText() + QStringLiteral("\n\n") + usage).toStdString();
    return out;
  }
  // The parser accepts stray words without complaint, so they are refused here; "nidora foo bar"
  // names only foo.
  if (!parser.positionalArguments().isEmpty()) {
    out.action = CommandLine::Action::Error;
    out.output = (QStringLiteral("Unexpected argument '%1'.\n\n").arg(parser.positionalArguments().front()) + usage)
                     .toStdString();
    return out;
  }
  out.hidden = parser.isSet(hidden);
  // Help wins when both are given: "--version --help" prints the usage. With neither, the action
  // keeps its default, Run.
  if (parser.isSet(help)) {
    out.action = CommandLine::Action::Help;
    out.output = usage.toStdString();
  } else if (parser.isSet(version)) {
    out.action = CommandLine::Action::Version;
    out.output = QStringLiteral("%1 %2 (build %3)\n")
                     .arg(QString::fromLatin1(kAppName), QString::fromLatin1(kAppVersion))
                     .arg(kAppBuild)
                     .toStdString();
  }
  return out;
}

int ExitStatus(CommandLine::Action action) { return action == CommandLine::Action::Error ? 2 : 0; }

}  // namespace nidora::app
