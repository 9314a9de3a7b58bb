// launcher-gui: GUI subsystem, starts pythonw.exe, reports failures in a box and on standard error.
#include <windows.h>

#include "driver/launch.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { kovra::launch({.interpreter_name = u"pythonw.exe"}); }
