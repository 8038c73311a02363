# The host calls the program libraries and the machine outside machine/host/
# must not make (machine/forbidden/forbidden.h), and the files allowed one
# kind of them. Kinds: FILES, PROCESSES, THREADS, ENV (SDL and MODULES have no
# exception).
# Each entry is "path=KIND[,KIND]", the path from the source root.
set(host_call_exceptions
  # The DOS layer's host seam: the one file meant to reach host files (and
  # TMPDIR, where the machine's own folder is made), with the replacement's
  # new files and the one thread that closes the old ones it replaced.
  "machine/dos/host_fs.cpp=FILES,ENV,THREADS"
  # Child programs: started, watched and ended in their sandbox (built into
  # the machine library, which the shell calls it from).
  "machine/host/child.cpp=FILES,PROCESSES,ENV"
)

# For the link check (scripts/check-layout.sh): each allowed object and its kinds.
set(lines)
foreach(entry ${host_call_exceptions})
  string(REPLACE "=" ";" parts "${entry}")
  list(GET parts 0 path)
  list(GET parts 1 kinds)
  get_filename_component(name ${path} NAME)
  string(APPEND lines "${name}.o ${kinds}\n")
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/host_call_exceptions.txt "${lines}")

# The force-included header, the shadowed standard headers and the
# exceptions above, on the sources of `target`.
function(simpatch_forbid_host_calls target)
  target_compile_options(${target} PRIVATE
    "SHELL:-include ${CMAKE_SOURCE_DIR}/machine/forbidden/forbidden.h")
  target_include_directories(${target} BEFORE PRIVATE ${CMAKE_SOURCE_DIR}/machine/forbidden/include)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    set_property(GLOBAL APPEND PROPERTY simpatch_guarded_libraries ${target})
  endif()
  get_target_property(listed ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(srcs)
  foreach(src ${listed})
    get_filename_component(src ${src} ABSOLUTE BASE_DIR ${dir})
    list(APPEND srcs ${src})
  endforeach()
  foreach(entry ${host_call_exceptions})
    string(REPLACE "=" ";" parts "${entry}")
    list(GET parts 0 path)
    list(GET parts 1 kinds)
    string(REPLACE "," ";" kinds "${kinds}")
    set(file ${CMAKE_SOURCE_DIR}/${path})
    if(file IN_LIST srcs)
      set(defs)
      foreach(kind ${kinds})
        list(APPEND defs SIMPATCH_ALLOW_HOST_${kind})
      endforeach()
      set_property(SOURCE ${file} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_DEFINITIONS ${defs})
    endif()
  endforeach()
endfunction()

# The guarded libraries, for the link check; called once all are defined.
function(simpatch_write_guarded_libraries)
  get_property(libs GLOBAL PROPERTY simpatch_guarded_libraries)
  set(content)
  foreach(lib ${libs})
    string(APPEND content "$<TARGET_FILE:${lib}>\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/host_call_libraries.txt CONTENT "${content}")
endfunction()
