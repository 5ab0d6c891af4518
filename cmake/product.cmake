# Build-time values of the product. They end up in the generated header
# "nidora/build_config.h" and nowhere else.

set(NIDORA_WEBSITE_URL "https://nidora.app" CACHE STRING
    "Root address of the project's web site (no trailing slash)")
set(NIDORA_COPYRIGHT "© 2026 The Nidora developers" CACHE STRING
    "Copyright line shown on the about page")
set(NIDORA_FEEDBACK_EMAIL "feedback@nidora.app" CACHE STRING
    "Address that receives feedback and bug reports")

set(NIDORA_MAINTAINER "The Nidora developers <${NIDORA_FEEDBACK_EMAIL}>" CACHE STRING
    "Maintainer of the Debian package (name <address>)")

# The host name shown in the about page's link ("Visit nidora.app").
string(REGEX REPLACE "^[a-zA-Z]+://" "" NIDORA_WEBSITE_HOST "${NIDORA_WEBSITE_URL}")
string(REGEX REPLACE "/.*$" "" NIDORA_WEBSITE_HOST "${NIDORA_WEBSITE_HOST}")


# Salt of the secret store's key (16 ASCII characters). Changing it makes every
# password stored by earlier builds unreadable: it must never change between
# releases.
set(NIDORA_SECRET_SALT "Nd0r4-s3cr3t-v01" CACHE STRING "Secret store key salt (16 characters, never change)")
string(LENGTH "${NIDORA_SECRET_SALT}" _salt_len)
if(NOT _salt_len EQUAL 16)
  message(FATAL_ERROR "NIDORA_SECRET_SALT must be exactly 16 characters, not ${_salt_len}")
endif()

# The update check: the endpoint that says whether a newer version exists and
# the key the program sends it (48 lower-case hexadecimal characters).
set(NIDORA_UPDATE_URL "${NIDORA_WEBSITE_URL}/update-check.php" CACHE STRING
    "Address of the update-check endpoint")
set(NIDORA_UPDATE_API_KEY "5f0c9a3e7b1d48e2a6c4f8b0d2e6a9c1b3f5d7e9a0c2e4f6" CACHE STRING
    "Key sent to the update-check endpoint in X-Api-Key (48 lower-case hex characters)")
if(NOT NIDORA_UPDATE_API_KEY MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "NIDORA_UPDATE_API_KEY must be lower-case hexadecimal")
endif()
string(LENGTH "${NIDORA_UPDATE_API_KEY}" _key_len)
if(NOT _key_len EQUAL 48)
  message(FATAL_ERROR "NIDORA_UPDATE_API_KEY must be 48 characters, not ${_key_len}")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_config.h.in
               ${CMAKE_BINARY_DIR}/generated/nidora/build_config.h @ONLY)
