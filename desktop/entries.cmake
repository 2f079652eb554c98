# Run by `cmake --install`: the desktop's launchers, which name the start
# script by its absolute path under the prefix the install was given, and
# so can only be written now. Expects desktop_source, desktop_build,
# desktop_bindir and desktop_datadir (relative to the prefix, or absolute).
foreach(dir bindir datadir)
  if(IS_ABSOLUTE "${desktop_${dir}}")
    set(${dir} "${desktop_${dir}}")
  else()
    set(${dir} "${CMAKE_INSTALL_PREFIX}/${desktop_${dir}}")
  endif()
endforeach()
# Exec takes a quoted argument with ", `, $ and \ escaped by a backslash, and
# the file's own escaping doubles every backslash; % is a field code.
set(exec "${bindir}/fractals-desktop")
string(REPLACE "\\" "\\\\\\\\" exec "${exec}")
string(REPLACE "\"" "\\\\\"" exec "${exec}")
string(REPLACE "`" "\\\\`" exec "${exec}")
string(REPLACE "$" "\\\\$" exec "${exec}")
string(REPLACE "%" "%%" exec "${exec}")
set(EXEC "\"${exec}\"")
# Written aside for this prefix alone, so that installs into other
# prefixes at the same time (the tests do) never take each other's.
string(MD5 key "${CMAKE_INSTALL_PREFIX}")
foreach(program orbex filigran)
  configure_file("${desktop_source}/${program}.desktop.in" "${desktop_build}/${key}/${program}.desktop" @ONLY)
  file(INSTALL "${desktop_build}/${key}/${program}.desktop" DESTINATION "${datadir}/applications")
endforeach()
