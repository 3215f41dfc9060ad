// orlix-lab verify DIR
#include <cstdio>
#include <string>

#include "internal/platform/lab/lab.h"
#include "tools/lab/commands.h"

namespace orlix::labtool {

// Takes exactly one argument, so an extra word is wrong usage (2), not a failed check (1).
int runVerify(Args args) {
    if (args.size() != 1) return usage("verify");
    std::string dir(args[0]);
    // st stays in scope inside the if, where its error text is printed.
    if (auto st = lab::verifyLab(dir); !st) {
        std::fprintf(stderr, "orlix-lab verify: %s: lab is not intact:\n%s\n", dir.c_str(), st.error().text().c_str());
        return 1;
    }
    std::printf("lab %s is intact\n", dir.c_str());
    return 0;
}

}  // namespace orlix::labtool
