# Fails unless the README's C++ code block appears word for word in the example.
# Usage: cmake -DREADME=<README.md> -DEXAMPLE=<file.cpp> -P check_readme_snippet.cmake
file(READ ${README} readme)
file(READ ${EXAMPLE} example)
string(FIND "${readme}" "```cpp\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${README} has no C++ code block")
endif()
math(EXPR start "${start} + 7")
string(SUBSTRING "${readme}" ${start} -1 rest)
string(FIND "${rest}" "```" end)
string(SUBSTRING "${rest}" 0 ${end} snippet)
# Indentation does not count: the snippet stands alone, the example inside main().
string(REGEX REPLACE "\n[ ]+" "\n" snippet "\n${snippet}")
string(REGEX REPLACE "\n[ ]+" "\n" example "${example}")
string(FIND "${example}" "${snippet}" found)
if(found EQUAL -1)
  message(FATAL_ERROR "The README's C++ block differs from ${EXAMPLE}:\n${snippet}")
endif()
