#pragma once

#include <QString>
#include <initializer_list>
#include <utility>

namespace nidora::modules {

// The program's optional parts with heavy toolkit libraries (the push
// socket, the charts) are modules loaded when first needed: their
// libraries are not mapped before the window, nor at all in a run that
// never uses them.
//
// Loads `file` and resolves each named symbol into its slot. Looked for in
// the folder set with SetDir (tests, benchmarks), in the program's private
// library folder (installed), then beside the program (a build). A module
// stays loaded until the process ends. Thread-safe. False, with every
// attempt's reason in `error`, when none could be loaded whole.
bool Load(const QString& file, std::initializer_list<std::pair<const char*, void**>> symbols, QString* error);

// Where modules are looked for first.
void SetDir(const QString& dir);

}  // namespace nidora::modules
