// Reparse data met on a volume during a file migration.
#include "fuzz/fuzz_target.h"
#include "internal/platform/reparse_data.h"

ORLIX_FUZZ_TARGET(reparse_data) {
    auto link = orlix::platform::parseReparseLink(data);
    if (link) (void)orlix::platform::linkTargetText(*link);
}
