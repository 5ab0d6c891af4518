# Build-time values of the product. They end up in the generated header
# "nidora/build_config.h" and nowhere else.

set(NIDORA_WEBSITE_URL "https://nidora.app" CACHE STRING
    "Root address of the project's web site (no trailing slash)")
set(NIDORA_COPYRIGHT "© 2026 The Nidora developers" CACHE STRING
    "Copyright line shown on the about page")
set(NIDORA_FEEDBACK_EMAIL "feedback@nidora.app" CACHE STRING
    "Address that receives feedback and bug reports")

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
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_config.h.in
               ${CMAKE_BINARY_DIR}/generated/nidora/build_config.h @ONLY)
