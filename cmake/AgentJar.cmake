# The authentication agent jar that the launcher carries, with its SHA-256.
# A release build must be given the real jar (ZV_AGENT_JAR) and the digest of
# the published file (ZV_AGENT_JAR_SHA256). Other builds, when not given one,
# compile a no-op agent from tools/dev-agent with the machine's JDK.
set(ZV_AGENT_JAR "" CACHE FILEPATH "The authentication agent jar embedded in the launcher")
set(ZV_AGENT_JAR_SHA256 "" CACHE STRING "SHA-256 of ZV_AGENT_JAR, 64 lowercase hexadecimal digits")

function(zv_agent_jar_build out_jar)
  find_program(ZV_JAVAC javac)
  find_program(ZV_JAR jar)
  if(NOT ZV_JAVAC OR NOT ZV_JAR)
    message(FATAL_ERROR "Building the development agent jar needs a JDK (javac and jar): "
                        "run scripts/setup.sh, or give -DZV_AGENT_JAR=... and -DZV_AGENT_JAR_SHA256=...")
  endif()
  set(source_dir "${CMAKE_SOURCE_DIR}/tools/dev-agent")
  set(source "${source_dir}/src/pro/zolvantia/devagent/NoopAgent.java")
  set(manifest "${source_dir}/MANIFEST.MF")
  set(work "${CMAKE_BINARY_DIR}/dev-agent")
  set(jar "${work}/dev-agent.jar")
  set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               "${source}" "${manifest}")
  if(NOT EXISTS "${jar}" OR "${source}" IS_NEWER_THAN "${jar}" OR "${manifest}" IS_NEWER_THAN "${jar}")
    file(REMOVE_RECURSE "${work}/classes")
    file(MAKE_DIRECTORY "${work}/classes")
    # The JDK's tools run without their performance-data file, which would
    # outlive them in /tmp.
    execute_process(COMMAND "${ZV_JAVAC}" -J-XX:-UsePerfData --release 8 -nowarn -d "${work}/classes" "${source}"
                    RESULT_VARIABLE javac_result OUTPUT_QUIET)
    if(NOT javac_result EQUAL 0)
      message(FATAL_ERROR "Could not compile the development agent")
    endif()
    execute_process(COMMAND "${ZV_JAR}" -J-XX:-UsePerfData --create --file "${jar}" --manifest "${manifest}"
                            -C "${work}/classes" .
                    RESULT_VARIABLE jar_result)
    if(NOT jar_result EQUAL 0)
      message(FATAL_ERROR "Could not pack the development agent jar")
    endif()
  endif()
  set(${out_jar} "${jar}" PARENT_SCOPE)
endfunction()

# Embeds the agent jar in TARGET as zv_agent_jar and its digest as zv_agent_jar_sha256.
function(zv_embed_agent_jar target)
  set(jar "${ZV_AGENT_JAR}")
  set(digest "${ZV_AGENT_JAR_SHA256}")
  if(ZV_RELEASE AND (NOT jar OR NOT digest))
    message(FATAL_ERROR "A release build needs the authentication agent: "
                        "-DZV_AGENT_JAR=<authlib-injector-1.2.8.jar> -DZV_AGENT_JAR_SHA256=<its SHA-256>")
  endif()
  if(NOT jar)
    zv_agent_jar_build(jar)
  endif()
  if(NOT EXISTS "${jar}")
    message(FATAL_ERROR "The authentication agent jar ${jar} does not exist")
  endif()
  file(SHA256 "${jar}" actual)
  if(NOT digest)
    set(digest "${actual}")
  endif()
  if(NOT digest MATCHES "^[0-9a-f]+$" OR NOT digest STREQUAL actual)
    message(FATAL_ERROR "ZV_AGENT_JAR_SHA256 (${digest}) is not the lowercase SHA-256 of ${jar} (${actual})")
  endif()
  # The published authlib-injector 1.2.8 jar; a stand-in is not for release.
  file(SIZE "${jar}" jar_size)
  if(ZV_RELEASE AND NOT jar_size EQUAL 349681)
    message(FATAL_ERROR "${jar} (${jar_size} bytes) is not the authlib-injector 1.2.8 jar (349681 bytes)")
  endif()
  zv_embed(TARGET ${target} FILE "${jar}" SYMBOL zv_agent_jar)
  set(digest_source "${CMAKE_CURRENT_BINARY_DIR}/agent_jar_digest.cpp")
  file(CONFIGURE OUTPUT "${digest_source}"
       CONTENT "extern \"C\" const char zv_agent_jar_sha256[] = \"${digest}\";\n")
  target_sources(${target} PRIVATE "${digest_source}")
endfunction()
