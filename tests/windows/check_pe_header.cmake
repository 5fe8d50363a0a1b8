# The launcher's PE header: 64-bit GUI program, Windows 6.0 at least, ASLR with high entropy, DEP.
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE header COMMAND_ERROR_IS_FATAL ANY)
set(expected
  "file format pei-x86-64"
  "Magic[ \t]+020b[ \t]+\\(PE32\\+\\)"
  "MajorOSystemVersion[ \t]+6\n"
  "MinorOSystemVersion[ \t]+0\n"
  "MajorSubsystemVersion[ \t]+6\n"
  "MinorSubsystemVersion[ \t]+0\n"
  "Subsystem[ \t]+00000002[ \t]+\\(Windows GUI\\)"
  "\n[ \t]+HIGH_ENTROPY_VA\n"
  "\n[ \t]+DYNAMIC_BASE\n"
  "\n[ \t]+NX_COMPAT\n")
foreach(pattern IN LISTS expected)
  if(NOT header MATCHES "${pattern}")
    message(FATAL_ERROR "PE header lacks ${pattern}")
  endif()
endforeach()
message(STATUS "PE header as required")
