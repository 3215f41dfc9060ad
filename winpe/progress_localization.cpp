/*
 * Picks the text for a progress record by trying sources in a fixed order: known words are looked
 * up in a table and translated through the catalog, and unknown ones pass through trimmed. It
 * keeps no state, so each call depends only on its arguments and the catalog.
 */
#include "winpe/progress_localization.h"

#include <array>

#include "internal/base/text.h"
#include "internal/models/response/system_expand_plan.h"
#include "winpe/i18n/i18n.h"

namespace orlix::winpe {

namespace {

struct KnownMessage {
    std::string_view message;  // trimmed and lower-cased
    std::string_view key;
};

// Machine words and full English sentences share keys, so either form gives the same text. The
// count has to match the rows: too large a number would add rows with an empty message and key.
constexpr std::array<KnownMessage, 14> kKnownMessages = {{
    {"failed", "stage.failed"},
    {"completed", "stage.completed"},
    {"loading_task", "stage.loading_task"},
    {"building_plan", "stage.building_plan"},
    {"executing_plan", "stage.executing_plan"},
    {"validating_environment", "stage.validating_environment"},
    {"loading winpe task", "stage.loading_task"},
    {"winpe task completed", "stage.completed"},
    {"building operation plan", "stage.building_plan"},
    {"executing operation plan", "stage.executing_plan"},
    {"building system expand plan", "stage.building_plan"},
    {"executing system expand plan", "stage.executing_plan"},
    {"system expand requires winpe", "stage.requires_winpe"},
    {"validating winpe environment", "stage.validating_environment"},
}};

}  // namespace

std::pair<std::string, bool> translateKnownProgressMessage(std::string_view message) {
    const std::string lowered = asciiLower(trimSpace(message));
    // A blank message counts as not found, which lets callers move on to their next source.
    if (lowered.empty()) return {"", false};
    for (const KnownMessage& known : kKnownMessages) {
        if (lowered == known.message) return {i18n::T(known.key), true};
    }
    return {"", false};
}

std::string localizeProgressMessage(std::string_view message) {
    auto [text, found] = translateKnownProgressMessage(message);
    if (found) return text;
    // An unknown message keeps its letter case; only the lookup uses the lowered copy.
    return std::string(trimSpace(message));
}

std::string localizeProgressStepType(std::string_view stepType) {
    const std::string lowered = asciiLower(trimSpace(stepType));
    // The catalog key is built only after the type is accepted, so arbitrary input never becomes a
    // key.
    if (models::parseStepType(lowered)) return i18n::T("step." + lowered);
    return "";
}

std::string taskProgressMessage(const models::WinPETaskProgress& taskProgress) {
    // While the plan is executing, the step says more than the stage, so it goes first. An unknown
    // type with the step text "Copying files" yields that text; with neither, the search goes on
    // to the stage's own translation.
    if (equalFoldAscii(trimSpace(taskProgress.Stage), "executing_plan")) {
        if (std::string text = localizeProgressStepType(taskProgress.CurrentStepType); !text.empty()) return text;
        if (std::string_view text = trimSpace(taskProgress.CurrentStepText); !text.empty()) return std::string(text);
    }
    // Stage is tried before Message, so a known stage wins even when the message is known too.
    for (const std::string* message : {&taskProgress.Stage, &taskProgress.Message}) {
        auto [text, found] = translateKnownProgressMessage(*message);
        if (found && !text.empty()) return text;
    }
    if (std::string text = localizeProgressStepType(taskProgress.CurrentStepType); !text.empty()) return text;
    // Nothing could be translated, so the first field that is not blank is shown as it came, with
    // the step text ahead of the message and the stage.
    for (const std::string* field : {&taskProgress.CurrentStepText, &taskProgress.Message, &taskProgress.Stage}) {
        if (std::string_view text = trimSpace(*field); !text.empty()) return std::string(text);
    }
    // Reached when all the fields are blank.
    return i18n::T("task.executing_disk");
}

}  // namespace orlix::winpe
