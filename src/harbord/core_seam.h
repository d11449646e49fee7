// The few interpreter-core services the daemon uses, behind one seam.
#pragma once

#include <cstddef>

// Output handler that throws away everything the interpreter would print.
extern "C" void EatZolTerminalOuptut(int flags, char *text, int length);

namespace harbord {

// Installs the output handler and starts the interpreter; false on failure.
bool CoreStart();
// Path of a file in the distribution's binary directory ("" gives the
// directory itself, "norlun" the configuration directory); false on failure.
bool CoreDistBinPath(const char *name, char *buf, size_t size);
// The date text of the user-information service.
void CoreDateText(char *buf, size_t size);

} // namespace harbord
