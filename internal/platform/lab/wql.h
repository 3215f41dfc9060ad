// The WQL the lab understands: exactly the statement shapes the program
// issues.
//   SELECT * | p1, p2, ... FROM Class [WHERE p = v [AND p = v]...]
//   ASSOCIATORS OF {Class.Key="escaped text"} WHERE AssocClass = A ResultClass = R
// Values are integers or quoted texts with the escapes \\ and \". Keywords
// and names are matched without regard to case; white space, line breaks
// included, is free between tokens. Anything else is an invalid query.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace orlix::lab {

struct WqlValue {
    bool isText = false;
    std::string text;
    int64_t number = 0;
};

struct WqlCondition {
    std::string property;
    WqlValue value;
};

struct WqlQuery {
    enum class Kind { Select, Associators };
    Kind kind = Kind::Select;
    std::vector<std::string> properties;  // empty for *
    std::string className;
    std::vector<WqlCondition> where;
    // ASSOCIATORS OF: the source object path and the filters.
    std::string sourceClass;
    std::string sourceKey;
    std::string sourceValue;  // unescaped
    std::string assocClass;
    std::string resultClass;
};

// WMI's answers, as the lab's errors spell them.
Error invalidQuery();
Error invalidClass();
Error invalidNamespace();
Error genericFailure(std::string_view call);
Error notFound(std::string_view call);
// "<call>: <WMI's text> (<code>)" for a code the lab answers with (Generic
// failure, Not found, Access denied, Provider failure; any case of the hex
// digits), nothing for another code.
std::optional<Error> wbemFailure(std::string_view call, std::string_view hresult);

// Fails with invalidQuery() for anything outside the shapes above.
Result<WqlQuery> parseWql(std::string_view text);

// WQL string escaping: backslash and double quote preceded by a backslash.
std::string escapeWql(std::string_view text);

bool equalFold(std::string_view a, std::string_view b);

}  // namespace orlix::lab
