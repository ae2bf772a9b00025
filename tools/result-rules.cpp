/*
 * Looks up a result code in the generated table, with a fixed rule for codes outside it.
 */
#include "result-rules.h"

#include <cstddef>

namespace vcli {

namespace {
#include "result-rules.inc"
} // namespace

ResultRule resultRule(int result) {
    if (result < 0 || static_cast<std::size_t>(result) >= sizeof resultRules / sizeof *resultRules)
        return {OutputLeft::none, Resume::again};
    return resultRules[result];
}

} // namespace vcli
