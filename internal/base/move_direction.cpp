/*
 * Turns a move direction into its word and back, parsing by comparison with the printed names so
 * that both ways share one spelling.
 */
#include "internal/base/move_direction.h"

#include "internal/base/text.h"

namespace orlix {

std::string_view moveDirectionName(MoveDirection direction) {
    switch (direction) {
        case MoveDirection::Left: return "left";
        case MoveDirection::Right: return "right";
    }
    return {};
}

std::optional<MoveDirection> parseMoveDirection(std::string_view text) {
    const std::string name = asciiLower(trimSpace(text));
    // A direction left out of this list has no parse.
    for (MoveDirection direction : {MoveDirection::Left, MoveDirection::Right})
        if (name == moveDirectionName(direction)) return direction;
    return std::nullopt;
}

}  // namespace orlix
