# Writes a copy of a Java source in which one method is renamed, so that a class
# lacking that method can be put in front of the real one on the class path.
# -DIN=source -DOUT=copy -DFROM=text -DTO=text
file(READ "${IN}" text)
string(FIND "${text}" "${FROM}" pos)
if(pos EQUAL -1)
  message(FATAL_ERROR "${IN} does not contain '${FROM}'")
endif()
string(REPLACE "${FROM}" "${TO}" text "${text}")
file(WRITE "${OUT}" "${text}")
