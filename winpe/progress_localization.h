// Turns the task service's English machine words (stages, step types, known
// status messages) into window catalog texts for the progress page.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "internal/models/response/winpe_task_progress.h"

namespace orlix::winpe {

// The catalog text for a known stage message (matched whole after trimming
// and lower-casing) and true; otherwise an empty text and false.
std::pair<std::string, bool> translateKnownProgressMessage(std::string_view message);

// The known translation, else the message with white space trimmed.
std::string localizeProgressMessage(std::string_view message);

// The window text of one of the six step types (any letter case, trimmed);
// empty for anything else.
std::string localizeProgressStepType(std::string_view stepType);

// The headline for one progress record; never empty.
std::string taskProgressMessage(const models::WinPETaskProgress& taskProgress);

}  // namespace orlix::winpe
