# The recording file endpoints: listing, reading HDUs and headers, previews, organising and the
# confinement of every path, against files written by real sessions.
vistar_add_test(recording_file_tests
  SOURCES files_fixture.cpp file_units_test.cpp file_listing_test.cpp file_contents_test.cpp
          file_actions_test.cpp file_confinement_test.cpp path_wall_test.cpp file_race_test.cpp
          file_crafted_test.cpp
  LIBS vistar_testbench_lib PkgConfig::CFITSIO PkgConfig::STB)
target_include_directories(recording_file_tests PRIVATE
  ${PROJECT_SOURCE_DIR}/testbench/lib/src ${PROJECT_SOURCE_DIR}/tests/camera)
add_dependencies(recording_file_tests vistar_emulator_adapter)
