// worbex: the auxiliary processor of the ten utility commands. Started by its
// parent with "Kelvro_task_swap_env" set; connects, announces the command
// table and serves calls until the parent says quit. When the loop ends, the
// compiled-program buffer of ss is released.
#include "ap/aploop.h"
#include "commands/command_table.h"
#include "commands/regex.h"

int main(int argc, char** argv) {
  ap_loop_end_hook = regex_program_release;
  ap_entry(argc, argv, command_table, COMMAND_COUNT);
}
