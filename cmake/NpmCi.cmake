# Runs `npm ci` in UI_DIR unless node_modules holds a finished install of the current lock file:
# our stamp (written only after `npm ci` succeeded) names the lock's hash, and every package the
# lock lists for this machine is in place. npm's own copy of the lock is no proof: an interrupted
# or clashing install leaves it beside a partial tree. Expects NPM, NODE and UI_DIR; the caller
# holds the interface's build lock (UiBuild.cmake).
set(stamp ${UI_DIR}/node_modules/.orrely-installed)
file(SHA256 ${UI_DIR}/package-lock.json lock_hash)
set(reason "")
if(NOT EXISTS ${stamp})
  set(reason "no finished install")
else()
  file(READ ${stamp} installed_hash)
  string(STRIP "${installed_hash}" installed_hash)
  if(NOT installed_hash STREQUAL lock_hash)
    set(reason "package-lock.json changed")
  else()
    execute_process(COMMAND ${NODE} ${CMAKE_CURRENT_LIST_DIR}/node_modules_complete.cjs ${UI_DIR}
                    RESULT_VARIABLE complete OUTPUT_VARIABLE missing OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT complete EQUAL 0)
      set(reason "missing from node_modules: ${missing}")
    endif()
  endif()
endif()
if(reason)
  message(STATUS "npm ci (${reason})")
  # npm ci starts by removing node_modules, and with it the stamp.
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed (${rc})")
  endif()
  execute_process(COMMAND ${NODE} ${CMAKE_CURRENT_LIST_DIR}/node_modules_complete.cjs ${UI_DIR}
                  RESULT_VARIABLE complete OUTPUT_VARIABLE missing OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT complete EQUAL 0)
    message(FATAL_ERROR "npm ci left packages out of node_modules: ${missing}")
  endif()
  file(WRITE ${stamp} "${lock_hash}\n")
endif()
