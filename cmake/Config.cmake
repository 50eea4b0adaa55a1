# The two embedded configuration texts. A build for the real network names its own
# files (ZV_LAUNCHER_CONFIG, ZV_UPDATER_TRUST); every other build gets the
# development pair, which points at the loopback demo network and carries keys made
# for this build folder.
set(ZV_LAUNCHER_CONFIG "" CACHE FILEPATH "The launcher configuration JSON embedded in the build")
set(ZV_UPDATER_TRUST "" CACHE FILEPATH "The update trust JSON embedded in the build")
set(ZV_DEMO_PORT 8788 CACHE STRING "Loopback port of the demo network")
option(ZV_DEMO_INSTALLED
       "Embed the development configuration as an installed launcher: data next to the executable, the installation lock and self-update"
       OFF)

set(ZV_DEMO_DIR "${CMAKE_BINARY_DIR}/demo-network")
if(ZV_RELEASE)
  if(NOT ZV_LAUNCHER_CONFIG OR NOT ZV_UPDATER_TRUST)
    message(FATAL_ERROR "A release build needs -DZV_LAUNCHER_CONFIG=... and -DZV_UPDATER_TRUST=...")
  endif()
else()
  execute_process(COMMAND "${CMAKE_SOURCE_DIR}/tools/demo-network/make-keys.sh" "${ZV_DEMO_DIR}"
                  RESULT_VARIABLE keys_result)
  if(NOT keys_result EQUAL 0)
    message(FATAL_ERROR "Could not make the demo network's keys in ${ZV_DEMO_DIR}")
  endif()
  file(READ "${ZV_DEMO_DIR}/catalog-pub.b64" ZV_DEMO_CATALOG_KEY)
  file(READ "${ZV_DEMO_DIR}/release-pub.b64" ZV_DEMO_RELEASE_KEY)
  if(NOT ZV_LAUNCHER_CONFIG)
    configure_file("${CMAKE_SOURCE_DIR}/config/development/launcher-config.json.in"
                   "${ZV_DEMO_DIR}/launcher-config.json" @ONLY)
    set(ZV_LAUNCHER_CONFIG "${ZV_DEMO_DIR}/launcher-config.json")
    if(ZV_DEMO_INSTALLED)
      file(READ "${ZV_LAUNCHER_CONFIG}" installed_config)
      string(REPLACE "\"portableData\": false" "\"portableData\": true" installed_config
             "${installed_config}")
      file(WRITE "${ZV_DEMO_DIR}/launcher-config-installed.json" "${installed_config}")
      set(ZV_LAUNCHER_CONFIG "${ZV_DEMO_DIR}/launcher-config-installed.json")
    endif()
  endif()
  if(NOT ZV_UPDATER_TRUST)
    configure_file("${CMAKE_SOURCE_DIR}/config/development/updater-trust.json.in"
                   "${ZV_DEMO_DIR}/updater-trust.json" @ONLY)
    set(ZV_UPDATER_TRUST "${ZV_DEMO_DIR}/updater-trust.json")
  endif()
endif()
