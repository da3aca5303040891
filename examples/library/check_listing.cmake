# Fails when the listing of the example in docs/library.md is not the example's source as it is.
# Usage: cmake -DDOC=<docs/library.md> -DCODE=<examples/library/decay.cpp> -P check_listing.cmake
file(READ ${DOC} doc)
file(READ ${CODE} code)
string(FIND "${doc}" "${code}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${DOC} does not show ${CODE} as it is: copy the source into its listing")
endif()
