# Third-party libraries, all from Debian packages (see scripts/install-deps).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(pugixml REQUIRED)
find_package(Boost REQUIRED)
pkg_check_modules(CFITSIO REQUIRED IMPORTED_TARGET cfitsio)

# JPEG previews: libjpeg-turbo through its TurboJPEG API.
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)

# For the tests and benchmarks only: stb (the tests decode JPEG files with stb_image, the
# preview benchmark compares the encoder with stb_image_write; the Debian library already
# holds the implementation) and an HTTP client (Debian ships it as a compiled library).
if(VISTAR_BUILD_TESTS OR VISTAR_BUILD_BENCH)
  pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
