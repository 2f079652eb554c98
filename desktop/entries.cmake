# Run by `cmake --install`: the desktop's launchers, which name the start
# script by its absolute path under the prefix the install was given, and
# so can only be written now. Expects desktop_source, desktop_build and
# desktop_bindir (relative to the prefix, or absolute).
if(IS_ABSOLUTE "${desktop_bindir}")
  set(bindir "${desktop_bindir}")
else()
  set(bindir "${CMAKE_INSTALL_PREFIX}/${desktop_bindir}")
endif()
# Exec takes a quoted argument with ", `, $ and \ escaped by a backslash, and
# the file's own escaping doubles every backslash; % is a field code.
set(exec "${bindir}/fractals-desktop")
string(REPLACE "\\" "\\\\\\\\" exec "${exec}")
string(REPLACE "\"" "\\\\\"" exec "${exec}")
string(REPLACE "`" "\\\\`" exec "${exec}")
string(REPLACE "$" "\\\\$" exec "${exec}")
string(REPLACE "%" "%%" exec "${exec}")
set(EXEC "\"${exec}\"")
foreach(program orbex filigran)
  configure_file("${desktop_source}/${program}.desktop.in" "${desktop_build}/${program}.desktop" @ONLY)
endforeach()
