/* The public header as strict C99 (no extensions, pedantic errors): it must declare the
 * function, the result codes and the version macros in plain C, and the shared library must be
 * callable from C. Run with a scratch directory as its one argument. */
#include <stdio.h>
#include <string.h>

#include <vintrel.h>

#if !defined(VINTREL_VERSION_MAJOR) || !defined(VINTREL_VERSION_MINOR) ||                          \
    !defined(VINTREL_VERSION_PATCH) || VINTREL_VERSION_MAJOR < 1
#error "the version macros must be integers usable in #if"
#endif

/* An array of char can be initialised from the macro only if it expands to a string literal, so
   this line already checks its form at compile time. */
static const char versionText[] = VINTREL_VERSION_STRING;
/* Bold is TRUE because \b comes before the first printed character; the space after \b ends the
   control word and is not printed, so Hi follows the last tag directly. */
static const char boldHi[] =
    "{~F:Bold=TRUE}{~F:Italic=FALSE}{~F:Underline=FALSE}{~A:Indent=0}"
    "{~A:Left}{~F:Size=12}{~F:Name=\"Arial\",sans-serif}{~F:Color=#000000}Hi";

static int failures = 0;

/* A failed check is counted and the run goes on, so one run reports every check that fails. */
static void expect(int condition, const char *what) {
    if (!condition) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

/* Mode "w" empties an existing file, so a shorter second document keeps no tail of the first. Text
   this short may stay buffered until fclose, whose result therefore counts. */
static int writeFile(const char *path, const char *text) {
    FILE *file = fopen(path, "w");
    if (file == NULL)
        return 0;
    fputs(text, file);
    return fclose(file) == 0;
}

/* Reads at most room - 1 bytes to leave place for the terminating zero; room must be at least 1,
   or the subtraction wraps. */
static size_t readFile(const char *path, char *into, size_t room) {
    size_t length;
    FILE *file = fopen(path, "r");
    if (file == NULL)
        return 0;
    length = fread(into, 1, room - 1, file);
    into[length] = '\0';
    fclose(file);
    return length;
}

int main(int argc, char **argv) {
    char input[512], output[512], missing[512], text[512];
    char expectedVersion[32];
    enum VintrelResult result;
    /* The initialisation makes the compiler compare the declared prototype with this exact type. */
    int (*entry)(const char *, const char *) = vintrel;

    if (argc != 2) {
        fprintf(stderr, "usage: %s SCRATCH-DIRECTORY\n", argv[0]);
        return 2;
    }
    sprintf(input, "%s/c99-in.rtf", argv[1]);
    sprintf(output, "%s/c99-out.txt", argv[1]);
    sprintf(missing, "%s/c99-missing.rtf", argv[1]);
    /* A file left by an earlier run would make the missing-input check below fail. */
    remove(missing);

    sprintf(expectedVersion, "%d.%d.%d", VINTREL_VERSION_MAJOR, VINTREL_VERSION_MINOR,
            VINTREL_VERSION_PATCH);
    expect(strcmp(versionText, expectedVersion) == 0, "VINTREL_VERSION_STRING spells the numbers");

    expect(writeFile(input, "{\\b Hi}"), "the scratch input can be written");
    result = (enum VintrelResult)entry(input, output);
    expect(result == ResultOk, "a small document converts");
    readFile(output, text, sizeof text);
    expect(strcmp(text, boldHi) == 0, "the output holds the markup");

    expect(vintrel(missing, output) == ResultInputOpenFailed, "a missing input is reported");
    /* The lone brace opens a group that is still open when the input ends. */
    expect(writeFile(input, "{"), "the scratch input can be rewritten");
    expect(vintrel(input, output) == ResultUnclosedGroup, "an open group is reported");

    if (failures == 0)
        printf("the header compiles as C99 and the library converts from C\n");
    return failures == 0 ? 0 : 1;
}
