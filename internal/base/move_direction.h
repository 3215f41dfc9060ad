// Which way a partition moves: towards the disk start or towards its end.
#pragma once

#include <optional>
#include <string_view>

#include "internal/base/named_value.h"

namespace orlix {

enum class MoveDirection { Left, Right };

// "left" or "right", as plans, journals and results spell it.
std::string_view moveDirectionName(MoveDirection direction);
// Surrounding white space removed and lower-cased first; any other text,
// empty included, names no direction.
std::optional<MoveDirection> parseMoveDirection(std::string_view text);

// A direction as a plan step or a move request names it.
using MoveDirectionName = NamedValue<MoveDirection, parseMoveDirection, moveDirectionName>;

}  // namespace orlix
