# The text catalogues (app/strings/*.json) join tovel_core as a generated source.
set(tovel_strings_dir ${PROJECT_SOURCE_DIR}/app/strings)
file(GLOB tovel_catalogues CONFIGURE_DEPENDS ${tovel_strings_dir}/*.json)
set(tovel_catalogue_cpp ${CMAKE_CURRENT_BINARY_DIR}/text_catalogue.cpp)
add_custom_command(
  OUTPUT ${tovel_catalogue_cpp}
  COMMAND ${CMAKE_COMMAND} -DDIR=${tovel_strings_dir} -DOUT=${tovel_catalogue_cpp}
          -P ${tovel_strings_dir}/embed.cmake
  DEPENDS ${tovel_catalogues} ${tovel_strings_dir}/embed.cmake
  COMMENT "Carrying the text catalogues"
  VERBATIM)
target_sources(tovel_core PRIVATE ${tovel_catalogue_cpp})
