# Reads the deployment settings (deploy/local.json) and the machine's local
# secrets (deploy/.secrets, made by scripts/gen-secrets) at configure time and
# writes them as constants into <kelvox/deploy_config.hpp>.
set(KELVOX_DEPLOY_FILE ${CMAKE_SOURCE_DIR}/deploy/local.json CACHE FILEPATH "deployment settings")
set(KELVOX_SECRETS_DIR ${CMAKE_SOURCE_DIR}/deploy/.secrets CACHE PATH "local secrets made by scripts/gen-secrets")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KELVOX_DEPLOY_FILE})

file(READ ${KELVOX_DEPLOY_FILE} _deploy_json)
string(JSON _count LENGTH "${_deploy_json}")
math(EXPR _last "${_count} - 1")
set(_lines "")
foreach(i RANGE ${_last})
  string(JSON _key MEMBER "${_deploy_json}" ${i})
  string(JSON _type TYPE "${_deploy_json}" ${_key})
  string(JSON _value GET "${_deploy_json}" ${_key})
  if(_type STREQUAL "NUMBER")
    string(APPEND _lines "inline constexpr long long ${_key} = ${_value};\n")
  else()
    string(APPEND _lines "inline constexpr std::string_view ${_key} = R\"kv(${_value})kv\";\n")
  endif()
endforeach()

# The update signature public key: the minisign public-key file, Base64 in one line.
set(_update_pub "")
if(EXISTS ${KELVOX_SECRETS_DIR}/update.pub)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KELVOX_SECRETS_DIR}/update.pub)
  execute_process(COMMAND base64 -w0 ${KELVOX_SECRETS_DIR}/update.pub OUTPUT_VARIABLE _update_pub
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
string(APPEND _lines "inline constexpr std::string_view updatePublicKey = \"${_update_pub}\";\n")
string(APPEND _lines "inline constexpr std::string_view secretsDir = R\"kv(${KELVOX_SECRETS_DIR})kv\";\n")
string(APPEND _lines "inline constexpr std::string_view sourceDir = R\"kv(${CMAKE_SOURCE_DIR})kv\";\n")

set(_header "// Generated from deploy/local.json at configure time; do not edit.\n#pragma once\n#include <string_view>\n\nnamespace kelvox::deploy {\n${_lines}}  // namespace kelvox::deploy\n")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/kelvox/deploy_config.hpp CONTENT "${_header}" @ONLY)

add_library(kelvox_deploy_config INTERFACE)
target_include_directories(kelvox_deploy_config INTERFACE ${CMAKE_BINARY_DIR}/generated)
