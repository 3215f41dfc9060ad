// Subcommands of orlix-lab. Each lives in its own file, tools/lab/cmd_<name>.cpp,
// defines one `int run<Name>(Args)` and gets one line in kCommands below.
// A command returns the process exit code: 0 done, 1 failed (or, for verify,
// a mismatch found), 2 wrong usage. Commands print their own results on
// stdout and their errors on stderr.
#pragma once

#include <span>
#include <string_view>

namespace orlix::labtool {

// The arguments after the command name.
using Args = std::span<const std::string_view>;

struct Command {
    std::string_view name;
    std::string_view usage;    // arguments, e.g. "RECIPE DIR"
    std::string_view summary;  // one line for the help text
    int (*run)(Args args);
};

int runCreate(Args args);
int runAdopt(Args args);
int runShow(Args args);
int runVerify(Args args);
int runPlan(Args args);
int runMove(Args args);
int runTask(Args args);

inline constexpr Command kCommands[] = {
    {"create", "RECIPE DIR", "make a lab folder from a recipe file", runCreate},
    {"adopt", "IMAGE... DIR --volumes FILE", "make a lab around disk images made elsewhere (docs/lab.md)", runAdopt},
    {"show", "DIR [--json]", "disks, partitions with free extents, and volumes as the provider sees them", runShow},
    {"verify", "DIR", "check both GPT copies and the recorded content; exit 1 on any mismatch", runVerify},
    {"task", "DIR grow C: --from D: --size 2GiB | --from-free left|right [--size N] | --migrate D:  or  DIR release D: --front N --back N  [-o FILE]",
     "write the task file the desktop client would write", runTask},
    {"plan", "DIR TASK [--json]", "preview the plan a task would run, without changing the lab", runPlan},
    {"move", "DIR PARTITION-GUID left|right BYTES [--chunk BYTES]", "move a partition like a plan step does", runMove},
};

// Prints "usage: orlix-lab <name> <usage>" on stderr and returns 2.
int usage(const Command& c);
int usage(std::string_view name);

}  // namespace orlix::labtool
