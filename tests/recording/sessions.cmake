# Recording sessions on a running server, in process and as the server program.
vistar_add_test(recording_session_tests
  SOURCES recording_session_test.cpp recording_confinement_test.cpp recording_sigterm_test.cpp
    recording_keywords_test.cpp
  LIBS vistar_testbench_lib PkgConfig::CFITSIO)
target_include_directories(recording_session_tests PRIVATE
  ${PROJECT_SOURCE_DIR}/tests/camera ${PROJECT_SOURCE_DIR}/tests/app)
add_dependencies(recording_session_tests vistar_emulator_adapter vistarServer)

# The recording hand-off on its own (private headers of the server library).
vistar_add_test(recording_hand_off_tests
  SOURCES recording_hand_off_test.cpp
  LIBS vistar_testbench_lib)
target_include_directories(recording_hand_off_tests PRIVATE ${PROJECT_SOURCE_DIR}/testbench/lib/src)

# Sessions under the faults of a night: a full disk (a small tmpfs), a vanished folder, a
# killed server (its interrupted file recovered at the next start).
vistar_add_test(recording_night_tests
  SOURCES recording_night_test.cpp recording_kill_test.cpp
  LIBS vistar_testbench_lib PkgConfig::CFITSIO)
target_include_directories(recording_night_tests PRIVATE
  ${PROJECT_SOURCE_DIR}/tests/camera ${PROJECT_SOURCE_DIR}/tests/app)
target_compile_definitions(recording_night_tests PRIVATE SYSTEM_PYTHON3="${VISTAR_SYSTEM_PYTHON3}")
add_dependencies(recording_night_tests vistar_emulator_adapter vistarServer)
