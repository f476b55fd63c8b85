# The interface's build output, embedded as the compressed asset map, and the icon images.
#
# ORRELY_BUILD_UI=ON with ui/package.json present: `npm ci` (only when node_modules is not a finished
# install of the lock file), `npm run build` into ui/build and the embedding, under one lock on ui/
# (cmake/UiBuild.cmake), so that several build directories of one checkout may build at once.
# Otherwise an existing ui/build is used, and without one a one-page placeholder is embedded.

pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
add_library(orrely_asset_builder STATIC ${PROJECT_SOURCE_DIR}/tools/asset_map_builder.cpp)
target_include_directories(orrely_asset_builder PUBLIC ${PROJECT_SOURCE_DIR}/tools ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(orrely_asset_builder PUBLIC PkgConfig::BROTLIENC)
add_executable(generate_asset_map ${PROJECT_SOURCE_DIR}/tools/generate_asset_map.cpp)
target_link_libraries(generate_asset_map PRIVATE orrely_asset_builder)

set(ORRELY_UI_DIR ${PROJECT_SOURCE_DIR}/ui)
set(ORRELY_UI_BUILD_DIR ${ORRELY_UI_DIR}/build)
set(ORRELY_ASSET_MAP_CPP ${CMAKE_BINARY_DIR}/generated/asset_map.cpp)

if(ORRELY_BUILD_UI AND EXISTS ${ORRELY_UI_DIR}/package.json)
  find_program(ORRELY_NPM npm REQUIRED)
  file(GLOB_RECURSE ui_sources CONFIGURE_DEPENDS
    ${ORRELY_UI_DIR}/src/* ${ORRELY_UI_DIR}/static/*)
  set(ui_configs "")
  foreach(f package.json package-lock.json svelte.config.js svelte.config.ts vite.config.js vite.config.ts
            tsconfig.json .npmrc)
    if(EXISTS ${ORRELY_UI_DIR}/${f})
      list(APPEND ui_configs ${ORRELY_UI_DIR}/${f})
    endif()
  endforeach()
  find_program(ORRELY_NODE node REQUIRED)
  set(ui_index_copy ${CMAKE_BINARY_DIR}/generated/embedded-index.html)
  add_custom_command(OUTPUT ${ORRELY_ASSET_MAP_CPP} ${ui_index_copy}
    COMMAND ${CMAKE_COMMAND} -DNPM=${ORRELY_NPM} -DNODE=${ORRELY_NODE} -DUI_DIR=${ORRELY_UI_DIR}
            -DGENERATOR=$<TARGET_FILE:generate_asset_map> -DASSET_MAP=${ORRELY_ASSET_MAP_CPP}
            -DANALYTICS_HOST=${ORRELY_ANALYTICS_HOST} -DDONATION_URL=${ORRELY_DONATION_URL}
            -DCONTACT_URL=${ORRELY_CONTACT_URL} -DINDEX_COPY=${ui_index_copy} -P ${PROJECT_SOURCE_DIR}/cmake/UiBuild.cmake
    WORKING_DIRECTORY ${ORRELY_UI_DIR}
    DEPENDS generate_asset_map ${ui_sources} ${ui_configs} ${PROJECT_SOURCE_DIR}/cmake/UiBuild.cmake
            ${PROJECT_SOURCE_DIR}/cmake/NpmCi.cmake ${PROJECT_SOURCE_DIR}/cmake/node_modules_complete.cjs
    COMMENT "Building and embedding the web interface (npm)"
    USES_TERMINAL VERBATIM)
  set(embedded_index ${ui_index_copy})
else()
  if(EXISTS ${ORRELY_UI_BUILD_DIR}/index.html)
    file(GLOB_RECURSE asset_depends CONFIGURE_DEPENDS ${ORRELY_UI_BUILD_DIR}/*)
    set(asset_input ${ORRELY_UI_BUILD_DIR})
  else()
    file(GLOB_RECURSE asset_depends CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/placeholder/*)
    set(asset_input ${PROJECT_SOURCE_DIR}/tools/placeholder)
  endif()
  add_custom_command(OUTPUT ${ORRELY_ASSET_MAP_CPP}
    COMMAND generate_asset_map ${asset_input} ${ORRELY_ASSET_MAP_CPP}
    DEPENDS generate_asset_map ${asset_depends}
    COMMENT "Embedding the web interface"
    VERBATIM)
  set(embedded_index ${asset_input}/index.html)
endif()

# The end-to-end test compares the served index page with the embedded one.
set(ORRELY_EMBEDDED_INDEX ${embedded_index} CACHE INTERNAL "index page the asset map embeds")

# Icons: PNG bytes compiled in (the window icon and the tray image).
set(ORRELY_ICONS_CPP ${CMAKE_BINARY_DIR}/generated/icons.cpp)
add_custom_command(OUTPUT ${ORRELY_ICONS_CPP}
  COMMAND ${CMAKE_COMMAND} -DOUT=${ORRELY_ICONS_CPP}
          -DWINDOW_ICON=${PROJECT_SOURCE_DIR}/icons/32x32.png -DTRAY_ICON=${PROJECT_SOURCE_DIR}/icons/tray.png
          -P ${PROJECT_SOURCE_DIR}/cmake/EmbedIcons.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/icons/32x32.png ${PROJECT_SOURCE_DIR}/icons/tray.png
          ${PROJECT_SOURCE_DIR}/cmake/EmbedIcons.cmake
  VERBATIM)
