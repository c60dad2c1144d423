# cmake -DBNV_SOURCE_DIR=<project> -P CheckModuleIncludes.cmake
#
# The compiler looks for a quoted include in the including file's own folder
# before the include roots, and that lookup knows no module map: a file of
# src/crypto/ could reach "keccak/sha3.hpp", any file "../ledger/x.hpp". So every
# quoted include under src/ is spelled from an include root (from src/ for the
# internal headers, "bnv/..." for the public ones): no "..", and nothing that
# the including file's folder would find by itself.
file(GLOB_RECURSE sources RELATIVE ${BNV_SOURCE_DIR}/src
     ${BNV_SOURCE_DIR}/src/*.cpp ${BNV_SOURCE_DIR}/src/*.hpp ${BNV_SOURCE_DIR}/src/*.inc)
set(faults 0)
foreach(source IN LISTS sources)
  get_filename_component(folder ${BNV_SOURCE_DIR}/src/${source} DIRECTORY)
  file(STRINGS ${BNV_SOURCE_DIR}/src/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
    if(header MATCHES "(^|/)\\.\\.(/|$)" OR EXISTS ${folder}/${header})
      message(SEND_ERROR "src/${source}: #include \"${header}\" is not spelled from an include root")
      math(EXPR faults "${faults} + 1")
    endif()
  endforeach()
endforeach()
list(LENGTH sources count)
if(faults GREATER 0)
  message(FATAL_ERROR "${faults} include(s) around the module map")
endif()
message(STATUS "${count} files under src/: every quoted include spelled from an include root")
