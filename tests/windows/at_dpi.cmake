# The icon tests and the program with Wine's system DPI set to DPI, which scales the system's icon
# size (32 at 96 DPI): the resources test must pass as it is, and the program must report its
# window icon at the scaled size. The setting is put back afterwards, whatever the outcome.
# cmake -DWINE=wine -DDPI=144 -DRESOURCES_TEST=... -DLAUNCHER=... -P at_dpi.cmake
set(key "HKCU\\Control Panel\\Desktop")
execute_process(COMMAND ${WINE} reg query ${key} /v LogPixels RESULT_VARIABLE absent
                OUTPUT_VARIABLE before ERROR_QUIET)
execute_process(COMMAND ${WINE} reg add ${key} /v LogPixels /t REG_DWORD /d ${DPI} /f
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

set(failures)
execute_process(COMMAND ${WINE} ${RESOURCES_TEST} RESULT_VARIABLE result OUTPUT_VARIABLE output
                ERROR_VARIABLE output)
message("${output}")
if(NOT result EQUAL 0)
  list(APPEND failures "the resources test failed at ${DPI} DPI")
endif()

math(EXPR side "(32 * ${DPI} + 48) / 96")  # rounded, as Windows scales metrics
execute_process(COMMAND ${WINE} ${LAUNCHER} RESULT_VARIABLE result OUTPUT_VARIABLE output
                ERROR_VARIABLE output)
message("${output}")
if(NOT output MATCHES "\nwindow icon: ${side}x${side}\n")
  list(APPEND failures "the program's window icon is not ${side}x${side} at ${DPI} DPI")
endif()

if(absent)
  execute_process(COMMAND ${WINE} reg delete ${key} /v LogPixels /f OUTPUT_QUIET
                  COMMAND_ERROR_IS_FATAL ANY)
else()
  string(REGEX MATCH "0x[0-9a-fA-F]+" value "${before}")
  math(EXPR value "${value}")
  execute_process(COMMAND ${WINE} reg add ${key} /v LogPixels /t REG_DWORD /d ${value} /f
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
endif()

if(failures)
  list(JOIN failures "; " failures)
  message(FATAL_ERROR "${failures}")
endif()
