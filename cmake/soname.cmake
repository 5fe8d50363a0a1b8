# The run-time name (SONAME) of the shared library that a pkg-config module links, for code that
# opens the library itself when it first needs it.
function(qvl_soname out_var pkg_prefix)
  foreach(library IN LISTS ${pkg_prefix}_LINK_LIBRARIES)
    if(library MATCHES "\\.so(\\.|$)")
      execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${library} OUTPUT_VARIABLE dump
                      RESULT_VARIABLE result ERROR_QUIET)
      if(result EQUAL 0 AND dump MATCHES "SONAME +([^\r\n ]+)")
        set(${out_var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  message(FATAL_ERROR "no shared library with a SONAME in ${pkg_prefix}_LINK_LIBRARIES")
endfunction()
