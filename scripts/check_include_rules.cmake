# The include rules of the tree, checked on every source file under ROOT:
#   cmake -DROOT=<tree> -P scripts/check_include_rules.cmake
#  - a device (platform/devices/) reaches, directly or through the headers it
#    includes, no host back-end (platform/host/) and nothing of the machine
#    (platform/machine/) but the buses a chip is wired to: ports, interrupts,
#    the clock and the sample clock;
#  - program code reaches no host back-end, directly or through a header;
#  - the platform includes no program header.
# Prints each broken rule with the chain of includes that breaks it, then
# "include rules: N violations"; fails when N is not 0.
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED ROOT)
  message(FATAL_ERROR "ROOT: the tree to check")
endif()
get_filename_component(ROOT "${ROOT}" ABSOLUTE)

set(PROGRAM_DIRS shell audio config mixer console textview midi converter)
set(DEVICE_MACHINE_HEADERS
  platform/machine/ports.h platform/machine/interrupts.h
  platform/machine/clock.h platform/machine/sample_clock.h)
string(JOIN "|" programAlternatives ${PROGRAM_DIRS})
set(programHeader "^(${programAlternatives})/")

# The quoted includes of a file that name files of the tree, in order.
function(project_includes file out)
  set(found "")
  if(EXISTS "${ROOT}/${file}")
    file(STRINGS "${ROOT}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]+[\">]")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]+)[\">].*$" "\\1" name "${line}")
      if(EXISTS "${ROOT}/${name}" OR name MATCHES "^platform/")
        list(APPEND found "${name}")
      endif()
    endforeach()
  endif()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# Every header a file reaches, each with the chain that reaches it
# ("a.h <- b.h <- file"), walked breadth first.
function(reached_headers file outNames outChains)
  set(names "")
  set(chains "")
  set(queue "${file}")
  set(queueChains "${file}")
  while(queue)
    list(POP_FRONT queue current)
    list(POP_FRONT queueChains currentChain)
    project_includes("${current}" includes)
    foreach(name IN LISTS includes)
      if(NOT name IN_LIST names AND NOT name STREQUAL file)
        list(APPEND names "${name}")
        list(APPEND chains "${name} <- ${currentChain}")
        list(APPEND queue "${name}")
        list(APPEND queueChains "${name} <- ${currentChain}")
      endif()
    endforeach()
  endwhile()
  set(${outNames} "${names}" PARENT_SCOPE)
  set(${outChains} "${chains}" PARENT_SCOPE)
endfunction()

set(violations 0)
macro(violation text)
  message(STATUS "include rule broken: ${text}")
  math(EXPR violations "${violations} + 1")
endmacro()

file(GLOB_RECURSE platformFiles RELATIVE "${ROOT}" "${ROOT}/platform/*.h" "${ROOT}/platform/*.cpp")
list(SORT platformFiles)
foreach(file IN LISTS platformFiles)
  project_includes("${file}" includes)
  foreach(name IN LISTS includes)
    if(name MATCHES "${programHeader}")
      violation("the platform includes program code: ${name} <- ${file}")
    endif()
  endforeach()
  if(file MATCHES "^platform/devices/")
    reached_headers("${file}" names chains)
    foreach(name chain IN ZIP_LISTS names chains)
      if(name MATCHES "^platform/host/")
        violation("a device reaches a host back-end: ${chain}")
      elseif(name MATCHES "^platform/machine/" AND NOT name IN_LIST DEVICE_MACHINE_HEADERS)
        violation("a device reaches up into the machine: ${chain}")
      endif()
    endforeach()
  endif()
endforeach()

set(programGlobs "")
foreach(dir IN LISTS PROGRAM_DIRS)
  list(APPEND programGlobs "${ROOT}/${dir}/*.h" "${ROOT}/${dir}/*.cpp")
endforeach()
file(GLOB_RECURSE programFiles RELATIVE "${ROOT}" ${programGlobs})
list(SORT programFiles)
foreach(file IN LISTS programFiles)
  reached_headers("${file}" names chains)
  foreach(name chain IN ZIP_LISTS names chains)
    if(name MATCHES "^platform/host/")
      violation("program code reaches a host back-end: ${chain}")
    endif()
  endforeach()
endforeach()

message(STATUS "include rules: ${violations} violations")
if(NOT violations EQUAL 0)
  message(FATAL_ERROR "the include rules of platform/README.md are broken")
endif()
