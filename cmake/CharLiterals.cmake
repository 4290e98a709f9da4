# corvane_char_literals(HEX OUT_VAR): the bytes of HEX (two hex digits a byte, as string(HEX)
# or file(READ ... HEX) give them) as C character literals, sixteen a line, each followed by
# a comma. Text goes into a source this way so that no quoting rule of the compiler can trip
# over it.
function(corvane_char_literals hex out_var)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(REGEX REPLACE "(('[^']*',){16})" "\\1\n    " bytes "${bytes}")
  set(${out_var} "${bytes}" PARENT_SCOPE)
endfunction()
