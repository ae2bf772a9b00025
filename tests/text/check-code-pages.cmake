# Runs the script that writes the code-page tables and compares what it writes with the file in
# the source tree.
#   cmake -DPYTHON= -DSCRIPT= -DGENERATED= -DOUTPUT= -P check-code-pages.cmake
execute_process(COMMAND ${PYTHON} ${SCRIPT} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status
    ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${SCRIPT} exited with ${status}:\n${errors}")
endif()
file(SHA256 ${OUTPUT} written)
file(SHA256 ${GENERATED} kept)
if(NOT written STREQUAL kept)
    message(FATAL_ERROR "${GENERATED} is not what ${SCRIPT} writes now (${OUTPUT}); "
        "run: /usr/bin/python3 src/text/make-code-pages.py > src/text/code-pages.inc")
endif()
