# Checks that a shared library defines exactly the dynamic symbols of a baseline list.
#   cmake -DLIBRARY=libvintrel.so -DBASELINE=abi/vintrel.symbols -DNM=nm -P check-exports.cmake
# Hidden visibility alone still lets weak and unique instances of std:: templates through; the
# version script is what keeps the list to one name, in every build type.
execute_process(COMMAND ${NM} -D --defined-only --format=posix ${LIBRARY}
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${errors}")
endif()

set(exported "")
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
foreach(line IN LISTS lines)
    string(REGEX REPLACE " .*" "" name "${line}")
    list(APPEND exported "${name}")
endforeach()

file(STRINGS ${BASELINE} expected REGEX "^[^#]")
list(SORT exported)
list(SORT expected)
if(NOT exported STREQUAL expected)
    set(extra ${exported})
    list(REMOVE_ITEM extra ${expected})
    set(missing ${expected})
    list(REMOVE_ITEM missing ${exported})
    message(FATAL_ERROR "${LIBRARY} does not export what ${BASELINE} lists\n"
        "  exported but not listed: ${extra}\n  listed but not exported: ${missing}")
endif()
message(STATUS "${LIBRARY} exports exactly: ${exported}")
