// Errors as values. An Error is an immutable, cheaply copied node holding its
// text and the errors it wraps, so a chain built with "%w" keeps every cause
// reachable and a sentinel is recognised by identity anywhere in the chain.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orlix {

class Error {
public:
    // A new error with its own identity (a sentinel when kept in a constant).
    static Error make(std::string text);
    // An error whose text is `text` and which wraps `causes` (one for "%w",
    // several when a message wraps more than one error).
    static Error wrapping(std::string text, std::vector<Error> causes);
    // The errors joined: the text is their texts on separate lines.
    static Error join(std::vector<Error> errors);

    const std::string& text() const { return node_->text; }
    // The wrapped errors: none, one, or several for a joined error.
    const std::vector<Error>& causes() const { return node_->causes; }
    // The single wrapped error, or nullptr when there is none or several.
    const Error* unwrap() const;
    bool isJoined() const { return node_->joined; }

    // True when `target` is this error or any error reachable from it.
    bool is(const Error& target) const;
    bool sameAs(const Error& other) const { return node_ == other.node_; }

private:
    struct Node {
        std::string text;
        std::vector<Error> causes;
        bool joined = false;
    };
    explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
    std::shared_ptr<const Node> node_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline Status ok() { return {}; }

}  // namespace orlix

// Evaluates a Result; on error returns it from the enclosing function,
// otherwise yields the value.
#define TRY(expr)                                                               \
    ({                                                                          \
        auto&& try_result_ = (expr);                                            \
        if (!try_result_) return ::orlix::fail(std::move(try_result_).error()); \
        std::move(try_result_).value();                                         \
    })
