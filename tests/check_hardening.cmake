# How the shipped binaries load, read from the files by the toolchain's own tools.
# Windows: every DLL a file imports (plain or delay-loaded) is a KnownDLL on every Windows
# from 7 on, which the loader takes from the system folder whatever the application's folder
# holds, or one of the library's own (OWN); bcrypt, crypt32 and secur32 are no KnownDLLs and
# must come in by full path instead (src/port/system_dlls_win32.h).
# Linux: full RELRO, the dynamic section asking for every binding at load (BIND_NOW or
# FLAGS NOW) and a GNU_RELRO segment to make read-only after it.
#   cmake -DPORT=win32|posix -DTOOL=objdump|readelf "-DFILES=a;b" "-DOWN=AES.dll" -P this
cmake_policy(SET CMP0057 NEW)  # if(IN_LIST)
set(known_dlls advapi32.dll kernel32.dll msvcrt.dll ole32.dll ws2_32.dll)
string(TOLOWER "${OWN}" own)

set(problems "")
foreach(file IN LISTS FILES)
  if(PORT STREQUAL "win32")
    execute_process(COMMAND ${TOOL} -p ${file} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
    string(REGEX MATCHALL "DLL Name: [^\n]+" rows "${dump}")
    if(NOT rc EQUAL 0 OR NOT rows)
      list(APPEND problems "${TOOL} read no import table in ${file}")
      continue()
    endif()
    foreach(row IN LISTS rows)
      string(REGEX REPLACE "^DLL Name: *" "" dll "${row}")
      string(STRIP "${dll}" dll)
      string(TOLOWER "${dll}" lower)
      if(NOT lower IN_LIST known_dlls AND NOT lower IN_LIST own)
        list(APPEND problems "${file} imports ${dll}, which is no KnownDLL")
      endif()
    endforeach()
  else()
    execute_process(COMMAND ${TOOL} -d ${file} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc1)
    execute_process(COMMAND ${TOOL} -lW ${file} OUTPUT_VARIABLE segments RESULT_VARIABLE rc2)
    if(NOT rc1 EQUAL 0 OR NOT rc2 EQUAL 0 OR NOT dynamic MATCHES "\\(NEEDED\\)")
      list(APPEND problems "${TOOL} read no dynamic section in ${file}")
      continue()
    endif()
    # "(BIND_NOW)", or "(FLAGS) BIND_NOW", or "(FLAGS_1) Flags: NOW ..."
    if(NOT dynamic MATCHES "\\(BIND_NOW\\)|\\(FLAGS\\)[^\n]*BIND_NOW|\\(FLAGS_1\\)[^\n]* NOW")
      list(APPEND problems "${file} binds its symbols lazily (no BIND_NOW)")
    endif()
    if(NOT segments MATCHES "\n *GNU_RELRO ")
      list(APPEND problems "${file} has no GNU_RELRO segment")
    endif()
  endif()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "binaries not hardened:\n  ${text}")
endif()
list(LENGTH FILES count)
message(STATUS "${count} binaries hardened")
