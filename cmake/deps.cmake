# Static libpcap, built from Debian's source package into PKTGRAB_DEPS_DIR
# when the cache is missing or was built by an older recipe.
set(PKTGRAB_LIBPCAP_DIR ${PKTGRAB_DEPS_DIR}/libpcap)
execute_process(
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/build-deps.sh ${PKTGRAB_DEPS_DIR}
  RESULT_VARIABLE deps_result)
if(NOT deps_result EQUAL 0)
  message(FATAL_ERROR "building the dependency cache in ${PKTGRAB_DEPS_DIR} failed")
endif()

add_library(pktgrab::libpcap STATIC IMPORTED GLOBAL)
set_target_properties(pktgrab::libpcap PROPERTIES
  IMPORTED_LOCATION ${PKTGRAB_LIBPCAP_DIR}/lib/libpcap.a
  INTERFACE_INCLUDE_DIRECTORIES ${PKTGRAB_LIBPCAP_DIR}/include)
