# The command-line conventions of vintrel-convert: where help, version and errors go, the exit
# status of each kind of failure, and the standard streams through /dev/stdin and /dev/stdout.
#   cmake -DTOOL=vintrel-convert -DVERSION=1.0.0 -DWORK_DIR=... -P cli-test.cmake
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/helpers.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(document ${WORK_DIR}/hello.rtf)
file(WRITE ${document} "{\\rtf1{\\fonttbl{\\f0\\fswiss Arial;}}\\f0\\fs20\\b Hi\\b0 !\\par}")
set(markup "{~F:Bold=TRUE}{~F:Italic=FALSE}{~F:Underline=FALSE}{~A:Indent=0}{~A:Left}")
string(APPEND markup "{~F:Size=10}{~F:Name=\"Arial\",sans-serif}{~F:Color=#000000}Hi")
string(APPEND markup "{~F:Bold=FALSE}!\n")
file(WRITE ${WORK_DIR}/unbalanced.rtf "x}")
file(MAKE_DIRECTORY ${WORK_DIR}/a-directory)

set(failures 0)
# Runs the tool with the arguments of `argList` (separated by "|") and checks its exit status,
# that standard output matches `outRegex` and standard error `errRegex` (both anchored; an
# empty one means the stream must be empty).
function(expect_run name argList status outRegex errRegex)
    string(REPLACE "|" ";" args "${argList}")
    execute_process(COMMAND ${TOOL} ${args} WORKING_DIRECTORY ${WORK_DIR}
        OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE got)
    set(problems "")
    if(NOT got STREQUAL status)
        string(APPEND problems "\n  exit status ${got}, expected ${status}")
    endif()
    foreach(stream out err)
        if(NOT "${${stream}}" MATCHES "^${${stream}Regex}$")
            string(APPEND problems "\n  std${stream} does not match '${${stream}Regex}':\n"
                "${${stream}}")
        endif()
    endforeach()
    if(problems)
        message(SEND_ERROR "${name}: vintrel-convert ${args}${problems}")
    endif()
endfunction()

# A usage error prints the usage lines that the help begins with.
set(usageLines "usage: vintrel-convert INPUT OUTPUT\n       vintrel-convert \\[OPTIONS\\] -o DIR \\[INPUT\\.\\.\\.\\] \\[--files-from LIST\\]\n")
set(usage "\n${usageLines}Try 'vintrel-convert --help' for more information\\.\n")
# The help names both forms, the standard streams, every exit status, the manual page and the
# markup reference.
set(help "${usageLines}Converts .*/dev/stdin.*/dev/stdout.*\n  1 to 11 .*\n  64 .*\n  74 .*\n  130, 143 .*vintrel-convert\\(1\\).*markup\\.md.*")
string(REPLACE "." "\\." escapedVersion "${VERSION}")

# Help and version: standard output, status 0, whatever follows them.
expect_run("help"                 "--help"                     0  "${help}" "")
expect_run("help after a file"    "in.rtf|--help|--bogus"      0  "${help}" "")
expect_run("help, short"          "-h"                         0  "${help}" "")
expect_run("version"              "--version"                  0  "vintrel-convert ${escapedVersion}\n" "")
expect_run("version, short"       "-V"                         0  "vintrel-convert ${escapedVersion}\n" "")
# Usage errors: nothing on standard output, the problem and the usage on standard error, 64.
expect_run("no arguments"         ""                           64 "" "vintrel-convert: missing INPUT and OUTPUT${usage}")
expect_run("one argument"         "hello.rtf"                  64 "" "vintrel-convert: missing OUTPUT${usage}")
expect_run("three arguments"      "hello.rtf|a.txt|b.txt"      64 "" "vintrel-convert: unexpected argument 'b.txt'${usage}")
expect_run("dash as input"        "-|out.txt"                  64 "" "vintrel-convert: '-' is not accepted; name /dev/stdin or /dev/stdout instead${usage}")
expect_run("dash as output"       "hello.rtf|-"                64 "" "vintrel-convert: '-' is not accepted; name /dev/stdin or /dev/stdout instead${usage}")
expect_run("unknown short option" "-x|hello.rtf|out.txt"       64 "" "vintrel-convert: unknown option '-x'${usage}")
expect_run("unknown long option"  "--help-me"                  64 "" "vintrel-convert: unknown option '--help-me'${usage}")
expect_run("option after error"   "--bogus|--help"             64 "" "vintrel-convert: unknown option '--bogus'${usage}")
expect_run("batch option alone"   "--jobs|2|hello.rtf|out.txt" 64 "" "vintrel-convert: this option needs --output-dir${usage}")
# An output folder that a file stands in the way of cannot be made, whatever the inputs: the
# line alone, as for outputs that collide.
expect_run("output folder a file" "-o|hello.rtf|hello.rtf"     64 "" "vintrel-convert: cannot create folder 'hello.rtf': Not a directory\n")
expect_run("output folder under a file" "-o|hello.rtf/out|hello.rtf" 64 "" "vintrel-convert: cannot create folder 'hello.rtf/out': Not a directory\n")
# Failed conversions: the result code as the exit status, with its name and meaning, naming
# the file concerned.
# Failed opens and writes say why in the system's words, found by probing the paths after the
# call; the quoted path is the file concerned.
expect_run("missing input"        "missing.rtf|out-missing.txt" 8 "" "vintrel-convert: 'missing.rtf': No such file or directory \\(ResultInputOpenFailed, 8\\)\n")
expect_run("input is a directory" "a-directory|out-dir.txt"    8  "" "vintrel-convert: 'a-directory': Is a directory \\(ResultInputOpenFailed, 8\\)\n")
expect_run("output is a directory" "hello.rtf|a-directory"     9  "" "vintrel-convert: 'a-directory': Is a directory \\(ResultOutputOpenFailed, 9\\)\n")
expect_run("output folder missing" "hello.rtf|no-folder/o.txt" 9  "" "vintrel-convert: 'no-folder/o.txt': No such file or directory \\(ResultOutputOpenFailed, 9\\)\n")
expect_run("output is the input"  "hello.rtf|./hello.rtf"      9  "" "vintrel-convert: './hello.rtf' is the same file as the input \\(ResultOutputOpenFailed, 9\\)\n")
expect_run("unbalanced brace"     "unbalanced.rtf|out-unbalanced.txt" 1 "" "vintrel-convert: 'unbalanced.rtf': a closing brace has no open group \\(ResultUnbalancedClose, 1\\)\n")
# "--" ends the options: what follows is a file name even when it starts with "-".
file(WRITE ${WORK_DIR}/-dash.rtf "{\\rtf1 dash}")
expect_run("double dash"          "--|-dash.rtf|-dash.txt"     0  "" "")
expect_run("double dash, missing" "--|-gone.rtf|out-gone.txt"  8  "" "vintrel-convert: '-gone.rtf': No such file or directory \\(ResultInputOpenFailed, 8\\)\n")
expect_run("success is silent"    "hello.rtf|out.txt"          0  "" "")

if(EXISTS /dev/full)
    expect_run("disk full"        "hello.rtf|/dev/full"        10 "" "vintrel-convert: '/dev/full': No space left on device \\(ResultOutputWriteFailed, 10\\)\n")
    # Help and version that cannot be written exit 74.
    foreach(option --help --version)
        execute_process(COMMAND ${TOOL} ${option} OUTPUT_FILE /dev/full RESULT_VARIABLE got)
        if(NOT got STREQUAL "74")
            message(SEND_ERROR "${option} into /dev/full: exit status ${got}, expected 74")
        endif()
    endforeach()
endif()
if(NOT EXISTS ${WORK_DIR}/-dash.txt)
    message(SEND_ERROR "double dash: -dash.txt was not written")
endif()

if(EXISTS ${WORK_DIR}/out-missing.txt)
    message(SEND_ERROR "missing input: the output file was created")
endif()
file(READ ${WORK_DIR}/out-unbalanced.txt kept)
if(NOT kept STREQUAL "x")
    message(SEND_ERROR "unbalanced brace: the output should keep 'x', holds '${kept}'")
endif()
file(READ ${WORK_DIR}/out.txt converted)
if(NOT converted STREQUAL markup)
    message(SEND_ERROR "file to file: unexpected markup\n${converted}")
endif()

if(EXISTS /dev/stdin AND EXISTS /dev/stdout)
    # Both streams as pipes: cat feeds the tool, whose output is read back through a pipe.
    execute_process(COMMAND cat ${document} COMMAND ${TOOL} /dev/stdin /dev/stdout
        OUTPUT_VARIABLE piped ERROR_VARIABLE err RESULT_VARIABLE got)
    if(NOT got STREQUAL "0" OR NOT piped STREQUAL markup OR NOT err STREQUAL "")
        message(SEND_ERROR "pipes: status ${got}, output '${piped}', errors '${err}'")
    endif()
    # Standard input redirected from a file, standard output to a file.
    execute_process(COMMAND ${TOOL} /dev/stdin /dev/stdout INPUT_FILE ${document}
        OUTPUT_FILE ${WORK_DIR}/redirected.txt RESULT_VARIABLE got)
    file(READ ${WORK_DIR}/redirected.txt redirected)
    if(NOT got STREQUAL "0" OR NOT redirected STREQUAL markup)
        message(SEND_ERROR "redirections: status ${got}, output '${redirected}'")
    endif()
endif()
