// launcher-console: console subsystem, starts python.exe, reports failures on standard error only.
#include "driver/launch.h"

int wmain() { kovra::launch({.interpreter_name = u"python.exe"}); }
