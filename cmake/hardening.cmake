# The hardening of Debian's own packages (dpkg-buildflags): a stack protector and stack-clash
# probes, the C library's checked string and memory calls, relocations read-only and bound at
# start. Not in the sanitizer and fuzz builds, which check the same calls their own way.
option(BPROM_HARDENING "Build with the hardening flags of Debian's packages" ON)
if(BPROM_HARDENING AND NOT BPROM_SANITIZE AND NOT BPROM_FUZZ)
  add_compile_options(-fstack-protector-strong -fstack-clash-protection)
  # The checked calls need the optimiser (glibc warns without it); a level that the build's own
  # flags set, as a distribution's do, is left as it is.
  string(TOUPPER "${CMAKE_BUILD_TYPE}" bprom_build_type)
  if(NOT "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${bprom_build_type}}" MATCHES "_FORTIFY_SOURCE")
    add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  endif()
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
