// orlix-lab adopt IMAGE... DIR --volumes FILE
#include <cstdio>
#include <string>
#include <vector>

#include "internal/platform/lab/adopt_lab.h"
#include "internal/platform/lab/host_io.h"
#include "tools/lab/commands.h"

namespace orlix::labtool {

// Takes options and paths in any order. For "a.img b.img lab --volumes v.json" the last path, lab,
// becomes the directory and the other two are the images.
int runAdopt(Args args) {
    std::vector<std::string> positional;
    std::string volumesPath;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--volumes") {
            // A missing value or a second --volumes is a usage error.
            if (i + 1 == args.size() || !volumesPath.empty()) return usage("adopt");
            volumesPath = std::string(args[++i]);
        } else {
            positional.emplace_back(args[i]);
        }
    }
    // At least one image and the directory are needed.
    if (positional.size() < 2 || volumesPath.empty()) return usage("adopt");
    const std::string dir = positional.back();
    positional.pop_back();
    // Read first, so an unreadable file stops the command before adoptLab() starts.
    auto volumes = lab::readHostFile(volumesPath);
    if (!volumes) {
        std::fprintf(stderr, "orlix-lab adopt: %s\n", volumes.error().text().c_str());
        return 1;
    }
    if (auto st = lab::adoptLab(positional, *volumes, dir); !st) {
        std::fprintf(stderr, "orlix-lab adopt: %s\n", st.error().text().c_str());
        return 1;
    }
    std::printf("adopted %zu disk image(s) into lab %s\n", positional.size(), dir.c_str());
    return 0;
}

}  // namespace orlix::labtool
