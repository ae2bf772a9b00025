# Checks that the public header still numbers the released result codes as the baseline does:
# the header's enumerators must begin with the baseline's, same names, same values, same order.
#   cmake -DHEADER=include/vintrel.h -DBASELINE=abi/result-codes.txt -P check-result-codes.cmake
file(READ ${HEADER} header)
string(REGEX MATCHALL "[ \t](Result[A-Za-z]+)[ \t]*=[ \t]*([0-9]+)" entries "${header}")
set(declared "")
foreach(entry IN LISTS entries)
    string(REGEX MATCH "(Result[A-Za-z]+)[ \t]*=[ \t]*([0-9]+)" _ "${entry}")
    list(APPEND declared "${CMAKE_MATCH_2} ${CMAKE_MATCH_1}")
endforeach()

file(STRINGS ${BASELINE} released REGEX "^[^#]")
list(LENGTH released releasedCount)
list(LENGTH declared declaredCount)
if(declaredCount LESS releasedCount)
    message(FATAL_ERROR "${HEADER} declares ${declaredCount} result codes; "
        "${BASELINE} has ${releasedCount}: a released code was removed")
endif()
set(index 0)
foreach(code IN LISTS released)
    list(GET declared ${index} found)
    if(NOT found STREQUAL code)
        message(FATAL_ERROR "result code ${index}: ${BASELINE} has '${code}', "
            "${HEADER} has '${found}': released codes keep their names and numbers")
    endif()
    math(EXPR index "${index} + 1")
endforeach()
# Appended codes continue the numbering without gaps.
while(index LESS declaredCount)
    list(GET declared ${index} found)
    if(NOT found MATCHES "^${index} ")
        message(FATAL_ERROR "${HEADER}: code '${found}' should be numbered ${index}")
    endif()
    math(EXPR index "${index} + 1")
endwhile()
message(STATUS "${declaredCount} result codes, the ${releasedCount} released ones unchanged")
