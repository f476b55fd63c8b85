# Embeds every file under migrations/ into a generated C++ source as a directory tree.
# The generator script lives with the storage layer; this file only wires it into the build.
set(ORRELY_MIGRATIONS_DIR ${PROJECT_SOURCE_DIR}/migrations)
set(ORRELY_MIGRATIONS_CPP ${PROJECT_BINARY_DIR}/generated/embedded_migrations.cpp)
file(GLOB_RECURSE _orrely_migration_files CONFIGURE_DEPENDS ${ORRELY_MIGRATIONS_DIR}/*)
add_custom_command(
  OUTPUT ${ORRELY_MIGRATIONS_CPP}
  COMMAND ${CMAKE_COMMAND} -DSRC=${ORRELY_MIGRATIONS_DIR} -DOUT=${ORRELY_MIGRATIONS_CPP}
          -P ${PROJECT_SOURCE_DIR}/cmake/GenerateMigrations.cmake
  DEPENDS ${_orrely_migration_files} ${PROJECT_SOURCE_DIR}/cmake/GenerateMigrations.cmake
  COMMENT "Embedding migrations"
  VERBATIM)
