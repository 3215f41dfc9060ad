/*
 * Builds immutable error nodes and searches the tree they form: make, wrapping and join each
 * allocate a new shared node, and copies of an Error point at the same one, so identity survives
 * copying.
 */
#include "internal/base/error.h"

namespace orlix {

Error Error::make(std::string text) { return Error(std::make_shared<const Node>(Node{std::move(text), {}, false})); }

Error Error::wrapping(std::string text, std::vector<Error> causes) {
    return Error(std::make_shared<const Node>(Node{std::move(text), std::move(causes), false}));
}

Error Error::join(std::vector<Error> errors) {
    std::string text;
    for (size_t i = 0; i < errors.size(); ++i) {
        if (i > 0) text += '\n';
        text += errors[i].text();
    }
    return Error(std::make_shared<const Node>(Node{std::move(text), std::move(errors), true}));
}

const Error* Error::unwrap() const {
    // A joined error has no single cause, even when it joins just one, so the flag is tested
    // before the count.
    if (node_->joined || node_->causes.size() != 1) return nullptr;
    return &node_->causes.front();
}

bool Error::is(const Error& target) const {
    if (sameAs(target)) return true;
    for (const Error& cause : node_->causes)
        if (cause.is(target)) return true;
    return false;
}

}  // namespace orlix
