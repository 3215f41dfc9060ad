// A lab recipe and a lab.json, the lab's two outside inputs.
#include "fuzz/fuzz_target.h"
#include "internal/platform/lab/lab_config.h"
#include "internal/platform/lab/recipe.h"

ORLIX_FUZZ_TARGET(lab_config) {
    const std::string_view text = orlix::fuzz::asText(data);
    (void)orlix::lab::readRecipe(text);
    if (auto config = orlix::lab::readLabConfig(text)) (void)orlix::lab::labConfigJson(*config);
}
