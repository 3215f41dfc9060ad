// orlix-lab create RECIPE DIR
#include <cstdio>
#include <string>

#include "internal/platform/lab/host_io.h"
#include "internal/platform/lab/lab.h"
#include "tools/lab/commands.h"

namespace orlix::labtool {

// Reads the recipe before createLab() is called, so an unreadable recipe ends the command with
// nothing created. Failures go to stderr with exit code 1; a wrong argument count goes through
// usage().
int runCreate(Args args) {
    if (args.size() != 2) return usage("create");
    std::string recipePath(args[0]);
    auto recipe = lab::readHostFile(recipePath);
    if (!recipe) {
        std::fprintf(stderr, "orlix-lab create: %s\n", recipe.error().text().c_str());
        return 1;
    }
    if (auto st = lab::createLab(*recipe, std::string(args[1])); !st) {
        std::fprintf(stderr, "orlix-lab create: %s\n", st.error().text().c_str());
        return 1;
    }
    std::printf("created lab %s\n", std::string(args[1]).c_str());
    return 0;
}

}  // namespace orlix::labtool
