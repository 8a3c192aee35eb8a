# Runs the call-in table generator on the real list (must succeed) and on
# broken copies of it (must be refused): one entry missing, one entry too
# many, two entries out of order, a duplicate name.
# cmake -DPYTHON=... -DGEN=... -DLIST=... -DWORK=... -P check_callin_list.cmake
file(STRINGS ${LIST} lines)
set(head "")
set(entries "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9]")
    list(APPEND entries "${line}")
  endif()
endforeach()
list(LENGTH entries n)
if(NOT n EQUAL 82)
  message(FATAL_ERROR "the list holds ${n} entries")
endif()

function(run_generator name content expect_ok)
  set(path ${WORK}/${name}.list)
  file(WRITE ${path} "${content}")
  execute_process(COMMAND ${PYTHON} ${GEN} ${path} ${WORK}/${name}.h ${WORK}/${name}.cs
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(expect_ok AND NOT rc EQUAL 0)
    message(FATAL_ERROR "${name}: the generator refused a good list")
  elseif(NOT expect_ok AND rc EQUAL 0)
    message(FATAL_ERROR "${name}: the generator accepted a broken list")
  endif()
endfunction()

file(MAKE_DIRECTORY ${WORK})
string(REPLACE ";" "\n" all "${entries}")
run_generator(good "${all}\n" TRUE)

set(short ${entries})
list(REMOVE_AT short 81)
string(REPLACE ";" "\n" text "${short}")
run_generator(missing "${text}\n" FALSE)

run_generator(extra "${all}\n82|Extra|y|int|pred|0|pending|\n" FALSE)

set(swapped ${entries})
list(GET swapped 5 e5)
list(GET swapped 6 e6)
list(REMOVE_AT swapped 5 6)
list(INSERT swapped 5 "${e6}" "${e5}")
string(REPLACE ";" "\n" text "${swapped}")
run_generator(swapped "${text}\n" FALSE)

set(dup ${entries})
list(REMOVE_AT dup 81)
list(APPEND dup "81|Load|y|long|value|0|pending|")
string(REPLACE ";" "\n" text "${dup}")
run_generator(duplicate "${text}\n" FALSE)
