# Fails the build unless FILE exists and holds exactly SIZE bytes.
if(NOT EXISTS "${FILE}")
  message(FATAL_ERROR "${FILE} was not made")
endif()
file(SIZE "${FILE}" actual)
if(NOT actual EQUAL SIZE)
  file(REMOVE "${FILE}")
  message(FATAL_ERROR "${FILE} has ${actual} bytes, expected ${SIZE}")
endif()
