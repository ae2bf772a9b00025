// What a batch does after each result code, from the columns `kept` and `resume` of
// docs/result-codes.tsv (generated into result-rules.inc).
#ifndef VINTREL_TOOLS_RESULT_RULES_H
#define VINTREL_TOOLS_RESULT_RULES_H

namespace vcli {

/// What is left under the output's name after a conversion.
enum class OutputLeft {
    whole,   ///< the output
    partial, ///< what was written up to a fault of the document, dated before the input
    none,    ///< nothing: the temporary is removed
};

/// Whether a resume (--skip-existing) converts the input again.
enum class Resume { skip, again };

struct ResultRule {
    OutputLeft kept;
    Resume resume;
};

/// The rule of a result code; a code newer than the table keeps no output.
ResultRule resultRule(int result);

/// Whether the output of a conversion ending with `result` is kept under its name.
inline bool outputKept(int result) { return resultRule(result).kept != OutputLeft::none; }

} // namespace vcli

#endif
