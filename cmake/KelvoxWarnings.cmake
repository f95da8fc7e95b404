# Warnings are errors for our own targets (never for generated or outside code).
function(kelvox_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
endfunction()
