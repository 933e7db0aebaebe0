#include "console_pipe.h"

void ConsoleCreate() {}
