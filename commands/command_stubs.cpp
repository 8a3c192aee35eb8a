// Handlers of commands that are not built yet: each raises APL error 16
// (not supported). A command's line is removed here when its handler lands.
#include "core/error.h"
#include "commands/commands.h"

