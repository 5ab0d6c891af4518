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

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_config.h.in
               ${CMAKE_BINARY_DIR}/generated/nidora/build_config.h @ONLY)
