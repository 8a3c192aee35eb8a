# The bridge's native library carries its own build of the wide-string layer:
# - gsprintf is an entry of the library, seen from outside (it formats
#   through the managed half), with the pieces its managed gvsprintf calls;
# - none of what that build lacks is linked in: gstrtod128, a gvsprintf of
#   its own, the stream formatter (gvfprintf, gfprintf), the small functions
#   of the 32-bit string library (strings/astring.h).
# cmake -DNM=... -DLIBRARY=... -P check_bridge_symbols.cmake
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc1)
execute_process(COMMAND ${NM} -C ${LIBRARY}
                OUTPUT_VARIABLE all RESULT_VARIABLE rc2)
if(NOT rc1 EQUAL 0 OR NOT rc2 EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
if(NOT all MATCHES " gisalpha\\(")
  message(FATAL_ERROR "no symbol table to check in ${LIBRARY} (stripped?)")
endif()

set(failures "")
foreach(name gsprintf netgate_set_gvsprintf netgate_MassageFmtLen netgate_massage netgate_crt_vswprintf_s)
  if(NOT dynamic MATCHES " T ${name}\n")
    string(APPEND failures "  ${name} is not exported\n")
  endif()
endforeach()

# Any definition, local or exported, C or C++ name.
foreach(name gstrtod128 gvsprintf gvfprintf gfprintf
             gstrncpyn astrtolower astrtoupper aisnamechar aisnamechar_from aasciiupper astrasciiupper
             amemicmp_ascii astricmp_ascii astrcmp amemcmp_lowbyte adefext gdefext)
  if(all MATCHES " [A-Za-z] ${name}(\\(|\n)")
    string(APPEND failures "  ${name} is linked in\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${LIBRARY}:\n${failures}")
endif()
