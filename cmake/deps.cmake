# Static libpcap, libcurl and c-ares, built from Debian's source packages
# into PKTGRAB_DEPS_DIR by scripts/build-deps.sh, a step of its own that the
# scripts run before they configure. Configuring only checks that the cache
# is there and was made by the current recipes.
set(PKTGRAB_LIBPCAP_DIR ${PKTGRAB_DEPS_DIR}/libpcap)
set(PKTGRAB_CURL_DIR ${PKTGRAB_DEPS_DIR}/curl)
execute_process(
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/build-deps.sh --check --arch ${PKTGRAB_ARCH} ${PKTGRAB_DEPS_DIR}
  RESULT_VARIABLE deps_result)
if(NOT deps_result EQUAL 0)
  message(FATAL_ERROR
    "The dependency cache ${PKTGRAB_DEPS_DIR} is missing or was made by an older "
    "recipe. Build it first with\n"
    "  scripts/build-deps.sh --arch ${PKTGRAB_ARCH} ${PKTGRAB_DEPS_DIR}")
endif()

add_library(pktgrab::libpcap STATIC IMPORTED GLOBAL)
set_target_properties(pktgrab::libpcap PROPERTIES
  IMPORTED_LOCATION ${PKTGRAB_LIBPCAP_DIR}/lib/libpcap.a
  INTERFACE_INCLUDE_DIRECTORIES ${PKTGRAB_LIBPCAP_DIR}/include)

# libcurl with c-ares, over Debian's static OpenSSL (libssl-dev ships the
# archives). The archives are named in full so that a shared libssl never
# stands in.
find_library(PKTGRAB_LIBSSL_A NAMES libssl.a REQUIRED)
find_library(PKTGRAB_LIBCRYPTO_A NAMES libcrypto.a REQUIRED)
add_library(pktgrab::libcurl STATIC IMPORTED GLOBAL)
set_target_properties(pktgrab::libcurl PROPERTIES
  IMPORTED_LOCATION ${PKTGRAB_CURL_DIR}/lib/libcurl.a
  INTERFACE_INCLUDE_DIRECTORIES ${PKTGRAB_CURL_DIR}/include
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES "${PKTGRAB_DEPS_DIR}/c-ares/lib/libcares.a;${PKTGRAB_LIBSSL_A};${PKTGRAB_LIBCRYPTO_A};${CMAKE_DL_LIBS};Threads::Threads")

# expat, from Debian's libexpat1-dev, which ships the static archive.
find_library(PKTGRAB_LIBEXPAT_A NAMES libexpat.a REQUIRED)
add_library(pktgrab::expat STATIC IMPORTED GLOBAL)
set_target_properties(pktgrab::expat PROPERTIES IMPORTED_LOCATION ${PKTGRAB_LIBEXPAT_A})
