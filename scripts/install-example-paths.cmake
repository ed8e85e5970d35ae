# Run by `cmake --install` (see CMakeLists.txt): writes the installed
# program's path into the example node's poll script, systemd service and
# crontab file, so that a round started by cron or systemd, whose PATH is
# short, runs the fernpost this install put in place.
# In: CMAKE_INSTALL_PREFIX (the install's), fernpost_bindir, fernpost_docdir
# (relative to the prefix, or absolute).
foreach(dir fernpost_bindir fernpost_docdir)
  if(NOT IS_ABSOLUTE "${${dir}}")
    set(${dir} "${CMAKE_INSTALL_PREFIX}/${${dir}}")
  endif()
endforeach()
set(program "${fernpost_bindir}/fernpost")  # where it runs, without DESTDIR
set(node "$ENV{DESTDIR}${fernpost_docdir}/examples/binkd-node")

# Replaces the one line `from` of the installed file with `to`; a file
# whose line has changed stops the install rather than staying unfilled.
function(fill file from to)
  file(READ "${node}/${file}" text)
  string(FIND "${text}" "${from}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${node}/${file}: no line '${from}' to fill in")
  endif()
  string(REPLACE "${from}" "${to}" text "${text}")
  file(WRITE "${node}/${file}" "${text}")
  message(STATUS "Filled in: ${node}/${file}")
endfunction()

# poll.sh: a bash word in single quotes.
string(REPLACE "'" [['\'']] quoted "${program}")
fill(poll.sh [=[fernpost=${FERNPOST:-fernpost}]=] "fernpost=\${FERNPOST:-'${quoted}'}")
# The service: a quoted systemd assignment, % doubled (specifiers).
string(REPLACE "\\" "\\\\" quoted "${program}")
string(REPLACE "\"" "\\\"" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
fill(fernpost-poll.service [=[Environment="FERNPOST=/usr/local/bin/fernpost"]=] "Environment=\"FERNPOST=${quoted}\"")
# The crontab: a quoted value.
fill(crontab [=[FERNPOST="/usr/local/bin/fernpost"]=] "FERNPOST=\"${program}\"")
