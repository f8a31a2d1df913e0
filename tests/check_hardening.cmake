# Checks that an ELF executable was built hardened: bound at start with a read-only relocation
# table, stack canaries, and fortified libc calls.
# Usage: cmake -DREADELF=... -DEXE=... -P check_hardening.cmake
execute_process(COMMAND ${READELF} -W --dynamic --program-headers --dyn-syms ${EXE}
                OUTPUT_VARIABLE elf RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "readelf failed on ${EXE}")
endif()
foreach(pattern "BIND_NOW|Flags:[^\n]* NOW" "GNU_RELRO" "__stack_chk_fail" "__[a-z_]+_chk@")
  if(NOT elf MATCHES "${pattern}")
    message(FATAL_ERROR "${EXE} is not hardened: nothing matches ${pattern}")
  endif()
endforeach()
message(STATUS "${EXE}: immediate binding, RELRO, stack protector, fortified calls")
