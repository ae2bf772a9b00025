/* Compiles the public header as C and calls the library through it from a C program. */
#include <stdio.h>

#include "vintrel.h"

int main(void) {
    enum VintrelResult missing = ResultInputOpenFailed;
    int code = vintrel("/nonexistent-vintrel-dir/in.rtf", "/nonexistent-vintrel-dir/out.txt");
    if (code != (int)missing) {
        fprintf(stderr, "expected %d for a missing input, got %d\n", (int)missing, code);
        return 1;
    }
    code = vintrel_utf8("/nonexistent-vintrel-dir/in.rtf", "/nonexistent-vintrel-dir/out.txt");
    if (code != (int)missing) {
        fprintf(stderr, "vintrel_utf8: expected %d for a missing input, got %d\n", (int)missing,
                code);
        return 1;
    }
    return 0;
}
