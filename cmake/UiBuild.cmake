# Installs the interface's packages when needed (NpmCi.cmake), builds UI_DIR/build with `npm run
# build` and embeds it into ASSET_MAP with GENERATOR, all under one lock on UI_DIR: build
# directories of one checkout share ui/node_modules and ui/build, and one build's `npm ci` or `vite
# build` must not run while another installs, builds or reads them. The lock is released when this
# process ends, however it ends.
#
# Expects NPM, NODE, UI_DIR, GENERATOR, ASSET_MAP, INDEX_COPY (where the embedded index page is
# copied for the tests: ui/build may hold another build's output by the time they run), and
# ANALYTICS_HOST, DONATION_URL, CONTACT_URL (may be empty).
set(lock ${UI_DIR}/.build.lock)
file(LOCK ${lock} GUARD PROCESS TIMEOUT 0 RESULT_VARIABLE taken)
if(NOT taken EQUAL 0)
  message(STATUS "Waiting for another build of ${UI_DIR}")
  file(LOCK ${lock} GUARD PROCESS RESULT_VARIABLE taken)
  if(NOT taken EQUAL 0)
    message(FATAL_ERROR "Could not lock ${lock}: ${taken}")
  endif()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/NpmCi.cmake)

execute_process(COMMAND ${CMAKE_COMMAND} -E env VITE_ANALYTICS_HOST=${ANALYTICS_HOST}
                        VITE_DONATION_URL=${DONATION_URL} VITE_CONTACT_URL=${CONTACT_URL} ${NPM} run build
                WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm run build failed (${rc})")
endif()

execute_process(COMMAND ${GENERATOR} ${UI_DIR}/build ${ASSET_MAP} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "embedding ${UI_DIR}/build failed (${rc})")
endif()
file(COPY_FILE ${UI_DIR}/build/index.html ${INDEX_COPY})
