// The command table of worbex: names, flags and handlers. 0x24 takes a right
// argument and returns a result; 0x3C also takes an optional left argument.
#include "commands/command_table.h"

#include "commands/commands.h"

namespace {
constexpr uint64_t kRightResult = AP_RIGHT | AP_RESULT;                           // 0x24
constexpr uint64_t kBoth = AP_RIGHT | AP_LEFT | AP_LEFT_OPTIONAL | AP_RESULT;  // 0x3C
static_assert(kRightResult == 0x24 && kBoth == 0x3C);
}  // namespace

const ap_command command_table[COMMAND_COUNT] = {
    {u"avx", kRightResult, cmd_avx},   {u"box", kBoth, cmd_box},   {u"getenv", kRightResult, cmd_getenv},
    {u"hex", kRightResult, cmd_hex},   {u"ltom", kBoth, cmd_ltom}, {u"ltov", kBoth, cmd_ltov},
    {u"mtol", kBoth, cmd_mtol},        {u"dbr", kRightResult, cmd_dbr}, {u"ss", kBoth, cmd_ss},
    {u"vtol", kBoth, cmd_vtol},
};
